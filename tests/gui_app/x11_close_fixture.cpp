/*
 * Opens a connection of its own for one request, sends the window a format 32 ClientMessage and
 * closes again; true means the request was sent, not that the window has closed.
 */
#include "gui_app/x11_close.h"

#include <X11/Xlib.h>

namespace zp::gui::app::test {

bool request_window_close(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
  return true;
}

}  // namespace zp::gui::app::test
