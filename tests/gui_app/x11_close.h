// Asks a window to close as a window manager does: a WM_DELETE_WINDOW
// message. Kept apart, as Xlib's macros clash with the test framework's.
#pragma once

#include <string>

namespace zp::gui::app::test {

// False when the display cannot be opened.
bool request_window_close(const std::string& display, unsigned long window);

}  // namespace zp::gui::app::test
