// The central area of the window: the call on screen, or the page.
#pragma once

#include "gui/app/app.h"
#include "gui/app/frame.h"
#include "gui/views/theme.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace zp::gui {

// Draws what the central area holds this frame inside `area` (the panel's
// inner area): the in-call panel or the incoming-call screen while a call is
// shown, else the page of app.page.
void show_page(app::App& app, const Palette& palette, app::Frame& frame, const ImRect& area, bool call_shown);

// The room above the sign-in page's logo for an available height: centres
// the page's 360 points, at least 12 and at most 80, in 1/32 steps.
float sign_in_top_space(float available_height);

}  // namespace zp::gui
