// The program's window seen from another X client: the frames it draws (the
// X DAMAGE extension reports each drawing into the window), when its event
// loop has taken every event sent to it so far (a _NET_WM_PING, which GLFW
// answers from that loop, in order with the events before it), where the
// pointer is, and the clipboard's text. Kept apart, as Xlib's macros clash
// with the test framework's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zp::gui::app::test {

class WindowWatch {
 public:
  // Watches `window` on `display`; ok() is false when that is not possible.
  WindowWatch(const std::string& display, unsigned long window);
  ~WindowWatch();
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  bool ok() const;

  // Marks this point in the window's events: its event loop answers once it
  // has taken every event sent before, and then draws a frame, as an Expose
  // after the mark asks it to (the program may have drawn for the events
  // before the mark already). The mark's number.
  std::uint64_t mark();
  // The same question without the Expose: nothing is drawn for it.
  std::uint64_t ping();
  // Waits until the answer to `mark` (or `ping`) has come; the frames drawn
  // before it, or none when it has not come.
  std::optional<std::uint64_t> wait_answer(std::uint64_t mark, std::chrono::milliseconds timeout);
  // Waits until the answer to `mark` has come and a frame has been drawn
  // after it: a frame that took every input sent before the mark.
  bool wait_frame_after(std::uint64_t mark, std::chrono::milliseconds timeout);
  // Frames drawn so far (drawings reported since the watch began).
  std::uint64_t frames();

  // The primary button goes down (or up) at (x, y) in the window, as an
  // event sent to it from here, without starting a program for it.
  void press(bool down, int x, int y);

  // The pointer's position relative to the window, if it is on its screen.
  std::optional<std::pair<int, int>> pointer();

  // Nobody owns the clipboard any more, so that a copy is seen to arrive.
  void clear_clipboard();
  // The clipboard's text, or none while nobody owns it (or no answer came).
  std::optional<std::string> clipboard(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zp::gui::app::test
