#include "gui/app/waker.h"

#include <atomic>
#include <mutex>

namespace zp::gui::app {

struct Waker::State {
  std::mutex mu;
  std::function<void()> post;  // guarded by mu; empty once switched off
  std::atomic<bool> pending{false};
};

Waker::Waker(std::function<void()> post) : state_(std::make_shared<State>()) { state_->post = std::move(post); }

void Waker::operator()() const {
  // Pending first: the loop that wakes must find it set.
  state_->pending.store(true);
  std::lock_guard lock(state_->mu);
  if (state_->post) state_->post();
}

void Waker::switch_off() const {
  std::lock_guard lock(state_->mu);
  state_->post = nullptr;
}

bool Waker::take_pending() const { return state_->pending.exchange(false); }

}  // namespace zp::gui::app
