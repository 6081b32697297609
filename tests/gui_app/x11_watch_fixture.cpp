/*
 * Watches another program's window over a separate X connection. Requests go out with XSendEvent,
 * and all that comes back passes through pump() to handle(), which keeps the state the waits look
 * at: the frame count, the count at each ping's answer, and the clipboard's reply. No thread reads
 * in the background, so events are taken only while a wait or frames() runs. As events are handled
 * in the order they arrive, a frame count stored with an answer tells the frames before it from
 * those after.
 */
#include "gui_app/x11_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <iterator>
#include <map>

namespace zp::gui::app::test {

namespace {

using Clock = std::chrono::steady_clock;

// The program may go (and its window with it) while it is watched: the
// error must not end the test (Xlib's default handler exits).
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

// A null dpy means the watch could not be set up; the public methods test it before they talk to
// the server.
struct WindowWatch::Impl {
  Display* dpy = nullptr;
  Window window = 0;
  Window own = 0;  // receives the clipboard's text
  int damage_event = 0;
  Damage damage = 0;
  Atom protocols = 0, ping = 0, clipboard = 0, utf8 = 0, property = 0;
  std::uint64_t next_ping = 0;
  std::uint64_t frames = 0;
  // The count of frames at the moment each answer was handled. If 7 frames had been seen when
  // answer 3 came, the entry is 3 to 7, and a frame after mark 3 needs a count of 8 or more.
  std::map<std::uint64_t, std::uint64_t> frames_at_answer;  // by ping
  bool selection_done = false;
  std::optional<std::string> selection;

  // Sorts one event into the state above. The answer to a ping must carry the watched window in
  // l[2], since the root window also passes on messages that concern others.
  void handle(XEvent& e) {
    if (e.type == damage_event + XDamageNotify) {
      // Raw rectangles: every drawing is reported, none merged into an
      // earlier one that nobody has taken yet; the last part of one ends it.
      if (!reinterpret_cast<XDamageNotifyEvent*>(&e)->more) ++frames;
    } else if (e.type == ClientMessage && e.xclient.message_type == protocols &&
               static_cast<Atom>(e.xclient.data.l[0]) == ping &&
               static_cast<Window>(e.xclient.data.l[2]) == window) {
      frames_at_answer.emplace(static_cast<std::uint64_t>(e.xclient.data.l[1]), frames);
    } else if (e.type == SelectionNotify && e.xselection.requestor == own) {
      // Set even when the owner refuses (property None), so that clipboard() stops waiting at once
      // instead of running into its timeout.
      selection_done = true;
      selection.reset();
      if (e.xselection.property == None) return;
      Atom type = None;
      int format = 0;
      unsigned long n = 0, left = 0;
      unsigned char* data = nullptr;
      // The length is in units of four bytes, so up to 4 MiB is read. True deletes the property
      // once it is read to its end. A reply that is not in bytes leaves the selection empty.
      if (XGetWindowProperty(dpy, own, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &left,
                             &data) == Success &&
          format == 8)
        selection = std::string(reinterpret_cast<const char*>(data), n);
      if (data) XFree(data);
    }
  }

  // Takes the events that have come; waits up to `until` for one when none has.
  void pump(Clock::time_point until) {
    // XPending also flushes requests and looks at events Xlib has already read. Polling the socket
    // while such events are queued could wait although there is work to do.
    if (XPending(dpy) == 0) {
      // A deadline already past gives a negative rest, which becomes 0: poll then only looks. One
      // wait is at most 100 ms, so callers loop until their own deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 100)));
    }
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      handle(e);
    }
  }
};

WindowWatch::WindowWatch(const std::string& display, unsigned long window) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.dpy = XOpenDisplay(display.c_str());
  if (!m.dpy) return;
  // The handler holds for the whole process, not just for this connection. It is set before the
  // first request that names the watched window.
  XSetErrorHandler(ignore_error);
  int error_base = 0;
  if (!XDamageQueryExtension(m.dpy, &m.damage_event, &error_base)) {
    XCloseDisplay(m.dpy);
    m.dpy = nullptr;
    return;
  }
  m.window = window;
  m.protocols = XInternAtom(m.dpy, "WM_PROTOCOLS", False);
  m.ping = XInternAtom(m.dpy, "_NET_WM_PING", False);
  m.clipboard = XInternAtom(m.dpy, "CLIPBOARD", False);
  m.utf8 = XInternAtom(m.dpy, "UTF8_STRING", False);
  m.property = XInternAtom(m.dpy, "ZP_TEST_CLIPBOARD", False);
  // GLFW answers a ping at the root window, to those who watch its children.
  XSelectInput(m.dpy, DefaultRootWindow(m.dpy), SubstructureNotifyMask);
  // Never mapped, so it does not appear on the screen; it serves only as the requestor of the
  // clipboard's text.
  m.own = XCreateSimpleWindow(m.dpy, DefaultRootWindow(m.dpy), 0, 0, 1, 1, 0, 0, 0);
  m.damage = XDamageCreate(m.dpy, window, XDamageReportRawRectangles);
  // Waits until the server has carried out the requests above, so drawings made after the
  // constructor returns are counted.
  XSync(m.dpy, False);
}

WindowWatch::~WindowWatch() {
  if (!impl_->dpy) return;
  // The damage and the window are released through the connection, which therefore closes last.
  XDamageDestroy(impl_->dpy, impl_->damage);
  XDestroyWindow(impl_->dpy, impl_->own);
  XCloseDisplay(impl_->dpy);
}

bool WindowWatch::ok() const { return impl_->dpy != nullptr; }

std::uint64_t WindowWatch::mark() {
  Impl& m = *impl_;
  // The ping goes before the Expose, so the answer is sent before the frame that the Expose
  // causes, and wait_frame_after() can count that frame as a later one.
  const std::uint64_t n = ping();
  if (!m.dpy) return n;
  // What the X server sends when a window is uncovered: draw yourself.
  XEvent expose{};
  expose.xexpose.type = Expose;
  expose.xexpose.window = m.window;
  expose.xexpose.width = 1;
  expose.xexpose.height = 1;
  XSendEvent(m.dpy, m.window, False, ExposureMask, &expose);
  XFlush(m.dpy);
  return n;
}

std::uint64_t WindowWatch::ping() {
  Impl& m = *impl_;
  // mark() and ping() share this count, which starts at 1, so a number names one question
  // whichever of them asked it.
  const std::uint64_t n = ++m.next_ping;
  if (!m.dpy) return n;
  XEvent ping{};
  ping.xclient.type = ClientMessage;
  ping.xclient.window = m.window;
  ping.xclient.message_type = m.protocols;
  ping.xclient.format = 32;
  ping.xclient.data.l[0] = static_cast<long>(m.ping);
  ping.xclient.data.l[1] = static_cast<long>(n);  // in the place of the time, which the answer keeps
  ping.xclient.data.l[2] = static_cast<long>(m.window);
  XSendEvent(m.dpy, m.window, False, NoEventMask, &ping);
  XFlush(m.dpy);
  return n;
}

// Leaves the answer in the map, so wait_frame_after() can still be called for the same mark. With
// a timeout of zero only answers already handled are found.
std::optional<std::uint64_t> WindowWatch::wait_answer(std::uint64_t mark, std::chrono::milliseconds timeout) {
  Impl& m = *impl_;
  if (!m.dpy) return std::nullopt;
  const auto until = Clock::now() + timeout;
  while (!m.frames_at_answer.contains(mark)) {
    if (Clock::now() >= until) return std::nullopt;
    m.pump(until);
  }
  return m.frames_at_answer.at(mark);
}

bool WindowWatch::wait_frame_after(std::uint64_t mark, std::chrono::milliseconds timeout) {
  Impl& m = *impl_;
  if (!m.dpy) return false;
  const auto until = Clock::now() + timeout;
  for (;;) {
    const auto answered = m.frames_at_answer.find(mark);
    if (answered != m.frames_at_answer.end() && m.frames > answered->second) {
      // Forgets this answer and those with lower numbers: after a wait for 3, a new wait for 2 or
      // 3 can only time out.
      m.frames_at_answer.erase(m.frames_at_answer.begin(), std::next(answered));
      return true;
    }
    if (Clock::now() >= until) return false;
    m.pump(until);
  }
}

std::uint64_t WindowWatch::frames() {
  Impl& m = *impl_;
  // A deadline of now takes what has arrived without waiting for more.
  if (m.dpy) m.pump(Clock::now());
  return m.frames;
}

void WindowWatch::press(bool down, int x, int y) {
  Impl& m = *impl_;
  if (!m.dpy) return;
  XEvent e{};
  e.xbutton.type = down ? ButtonPress : ButtonRelease;
  e.xbutton.window = m.window;
  e.xbutton.root = DefaultRootWindow(m.dpy);
  e.xbutton.time = CurrentTime;
  e.xbutton.x = x;
  e.xbutton.y = y;
  // X reports the buttons held just before the event: none for the press, the first button for its
  // release.
  e.xbutton.state = down ? 0 : Button1Mask;
  e.xbutton.button = Button1;
  e.xbutton.same_screen = True;
  XSendEvent(m.dpy, m.window, False, down ? ButtonPressMask : ButtonReleaseMask, &e);
  XFlush(m.dpy);
}

std::optional<std::pair<int, int>> WindowWatch::pointer() {
  Impl& m = *impl_;
  if (!m.dpy) return std::nullopt;
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(m.dpy, m.window, &root, &child, &root_x, &root_y, &x, &y, &mask)) return std::nullopt;
  return std::pair{x, y};
}

void WindowWatch::clear_clipboard() {
  Impl& m = *impl_;
  if (!m.dpy) return;
  XSetSelectionOwner(m.dpy, m.clipboard, None, CurrentTime);
  // Waits until the server has dropped the owner, so a copy made after this call is not undone by
  // it.
  XSync(m.dpy, False);
}

std::optional<std::string> WindowWatch::clipboard(std::chrono::milliseconds timeout) {
  Impl& m = *impl_;
  if (!m.dpy) return std::nullopt;
  if (XGetSelectionOwner(m.dpy, m.clipboard) == None) return std::nullopt;
  m.selection_done = false;
  // Without this, a request that gets no answer would return the text of the one before.
  m.selection.reset();
  // The owner writes the text into this property of our own window, and the SelectionNotify that
  // follows makes handle() read it.
  XConvertSelection(m.dpy, m.clipboard, m.utf8, m.property, m.own, CurrentTime);
  XFlush(m.dpy);
  const auto until = Clock::now() + timeout;
  while (!m.selection_done && Clock::now() < until) m.pump(until);
  return m.selection;
}

}  // namespace zp::gui::app::test
