// A page of the window's building blocks for people to look at: the icon
// glyphs at several sizes, the small widgets, the text sizes and the
// palette of one theme.
#pragma once

#include "gui/views/theme.h"

namespace zp::gallery {

// Draws into the current ImGui window.
void draw_gallery(const gui::Palette& palette);

}  // namespace zp::gallery
