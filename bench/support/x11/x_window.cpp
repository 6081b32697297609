/*
 * Measures other processes from outside, through an X connection and through /proc. The /proc
 * readers take one snapshot per call, and switches_between turns two of them into a difference.
 * DamageCounter prepares its damage objects in the constructor, then hands the connection to a
 * thread that counts events until the destructor stops it.
 */
#include "support/x11/x_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <fmt/format.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace zp::bench {

using Clock = std::chrono::steady_clock;

std::optional<double> time_to_map(const std::string& display, const std::function<bool()>& start,
                                  std::chrono::milliseconds limit) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return std::nullopt;
  const Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  // The server must have handled the event selection before the program starts, or an early map
  // could go unseen.
  XSync(dpy, False);
  const auto t0 = Clock::now();
  std::optional<double> ms;
  if (start()) {
    const auto deadline = t0 + limit;
    while (!ms && Clock::now() < deadline) {
      // The 50 ms timeout lets the loop check the deadline even when no event arrives.
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      ::poll(&p, 1, 50);
      while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == MapNotify && e.xmap.event == root && !ms)
          ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      }
    }
  }
  XCloseDisplay(dpy);
  return ms;
}

double status_mib(pid_t pid, const std::string& field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  // The kernel writes memory fields in kB; stod skips the padding and stops at the unit, so 20480
  // kB returns 20.
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

std::map<pid_t, double> voluntary_switches(pid_t pid) {
  std::map<pid_t, double> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    // Matching at position 0 keeps out the nonvoluntary line; 24 is the length of the label with
    // its colon.
    while (std::getline(in, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        out[std::stoi(task.path().filename().string())] = std::stod(line.substr(24));
  }
  return out;
}

double switches_between(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after) {
  double sum = 0;
  // With {10: 5} before and {10: 8, 11: 2} after, the sum is 3 + 2 = 5.
  for (const auto& [tid, n] : after) {
    const auto it = before.find(tid);
    sum += n - (it == before.end() ? 0 : it->second);
  }
  return sum;
}

namespace {

void all_windows(Display* dpy, Window w, std::vector<Window>& out) {
  out.push_back(w);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;
  for (unsigned i = 0; i < n; ++i) all_windows(dpy, children[i], out);
  if (children) XFree(children);
}

// A window may go between the listing and the damage object made for it:
// the error must not end the benchmark (Xlib's default handler exits).
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

DamageCounter::DamageCounter(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return;
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(dpy, &event_base, &error_base)) {
    XCloseDisplay(dpy);
    return;
  }
  XSetErrorHandler(ignore_error);
  std::vector<Window> windows;
  all_windows(dpy, DefaultRootWindow(dpy), windows);
  for (Window w : windows) {
    // The root window's damage includes what its children draw; counting
    // it too would count every frame twice.
    if (w == DefaultRootWindow(dpy)) continue;
    // At this level an event comes only when empty damage becomes non-empty, so each one must be
    // answered with XDamageSubtract or the window reports nothing more.
    XDamageCreate(dpy, w, XDamageReportNonEmpty);
  }
  XSync(dpy, False);
  // A new damage object reports what its window already holds: not drawn
  // from now on.
  while (XPending(dpy)) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == event_base + XDamageNotify)
      XDamageSubtract(dpy, reinterpret_cast<XDamageNotifyEvent*>(&e)->damage, None, None);
  }
  // Set only once the setup is complete; the early returns leave it false and start no thread.
  ok_ = true;
  thread_ = std::thread([this, dpy, event_base] {
    while (!stop_) {
      // Waking every 100 ms bounds how long the destructor waits for an idle display.
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      ::poll(&p, 1, 100);
      while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == event_base + XDamageNotify) {
          ++count_;
          XDamageSubtract(dpy, reinterpret_cast<XDamageNotifyEvent*>(&e)->damage, None, None);
        }
      }
    }
    XCloseDisplay(dpy);
  });
}

DamageCounter::~DamageCounter() {
  stop_ = true;
  // The thread uses this object's members, so it must end before they are destroyed.
  if (thread_.joinable()) thread_.join();
}

}  // namespace zp::bench
