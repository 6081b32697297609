// The program's window: its title and application id, sizes and icon.
#pragma once

#include "gui/app/shell.h"

#include <span>

namespace zp::gui::app {

// "zemtalPhone", 300 x 540 points at the first start, 280 x 500 to
// 520 x 1000, the built-in icon. No geometry store: the caller adds its own.
WindowOptions native_options();

// The PNG decoded to RGBA; nothing when it cannot be decoded.
std::optional<WindowIcon> decode_icon(std::span<const unsigned char> png);

}  // namespace zp::gui::app
