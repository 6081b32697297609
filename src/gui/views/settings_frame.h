// The Settings segment of the account page: the selector over the five
// sections, the section shown, and Apply once a setting the user agent
// depends on has changed since it was applied.
#pragma once

#include "gui/app/app.h"
#include "gui/views/theme.h"

namespace zp::gui {

void settings_segment(app::App& app, const Palette& palette, float page_width, float field);

}  // namespace zp::gui
