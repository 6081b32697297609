// The strip across the top of the window: the registration state, do not
// disturb, the active account and the menu that switches accounts.
#pragma once

#include "gui/app/app.h"
#include "gui/app/frame.h"
#include "gui/views/theme.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

namespace zp::gui {

// Draws the header in `area` (the panel's inner area).
void header_bar(app::App& app, const Palette& palette, app::Frame& frame, const ImRect& area);

// "Failed 408" for a failure text whose first word is three digits, else
// "Failed".
std::string failure_status_text(std::string_view text);

}  // namespace zp::gui
