// The strip along the bottom of the window that switches the page: the dial
// pad, the recent calls, the account and settings, the log.
#pragma once

#include "gui/app/app.h"
#include "gui/app/frame.h"
#include "gui/views/theme.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace zp::gui {

void tab_bar(app::App& app, const Palette& palette, app::Frame& frame, const ImRect& panel);

}  // namespace zp::gui
