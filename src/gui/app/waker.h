// Wakes the window's loop from any thread, so that it draws a frame: the
// worker calls it after each event it sends. The window switches it off
// before the window system goes; from then on it does nothing.
#pragma once

#include <functional>
#include <memory>

namespace zp::gui::app {

class Waker {
 public:
  // `post` reaches the loop (glfwPostEmptyEvent); it is called under a lock
  // that switch_off also takes.
  explicit Waker(std::function<void()> post);

  // Callable from any thread, any number of times, also after switch_off.
  void operator()() const;

  // Once it returns, no call of `post` runs or will run.
  void switch_off() const;
  // Whether a wake came since the last call (the loop asks before it waits).
  bool take_pending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zp::gui::app
