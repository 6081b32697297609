// When the window draws its next frame. A frame is drawn on input and when
// a repaint was asked for (now, or at a time); otherwise the loop sleeps
// until the earliest requested time, or until the next event. One more
// frame follows every frame drawn for input: ImGui reports a click, a hover
// or a cursor change a frame after the input that caused it.
#pragma once

#include <chrono>
#include <optional>

namespace zp::gui::app {

class RepaintSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // Input reached ImGui (keys, pointer, characters, focus).
  void input() { input_ = true; }
  // A repaint at `at` (at or before now: right away). The earliest request
  // wins until a frame serves it.
  void repaint_at(Clock::time_point at) {
    if (!deadline_ || at < *deadline_) deadline_ = at;
  }

  struct Next {
    enum class Kind { DrawNow, WaitUntil, WaitForEvents };
    Kind kind;
    Clock::time_point until{};  // WaitUntil
  };
  Next next(Clock::time_point now) const;

  // A frame starts at `now`: it serves the input so far and every request
  // due by now. Requests made while it runs are for later frames.
  void begin_frame(Clock::time_point now);

 private:
  bool input_ = false;
  bool follow_up_ = false;  // one more frame owed to the last input
  std::optional<Clock::time_point> deadline_;
};

}  // namespace zp::gui::app
