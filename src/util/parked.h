// One parked asynchronous wait, shared by the channels, the notification
// and the task join: the waiter's completion handler is stored type-erased
// and later run on the waiter's own executor, whoever completes it. Every
// wait honours its cancellation slot, so aborting a task reaches it.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/system_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace zp::util::detail {

// A completion waiting to be delivered. `Outcome` is what the waiter gets.
template <class Outcome>
class Parked {
 public:
  Parked() = default;

  template <class Handler>
  Parked(std::uint64_t id, Handler handler) : id_(id) {
    auto ex = asio::get_associated_executor(handler, asio::system_executor());
    finish_ = [h = std::move(handler), work = asio::make_work_guard(ex)](std::error_code ec,
                                                                          Outcome outcome) mutable {
      auto ex = work.get_executor();
      asio::post(ex, [h = std::move(h), ec, o = std::move(outcome)]() mutable { std::move(h)(ec, std::move(o)); });
      work.reset();
    };
  }

  explicit operator bool() const { return static_cast<bool>(finish_); }
  std::uint64_t id() const { return id_; }

  // Delivers the outcome; call without holding any lock.
  void complete(std::error_code ec, Outcome outcome) {
    auto f = std::move(finish_);
    finish_ = nullptr;
    if (f) f(ec, std::move(outcome));
  }

 private:
  std::uint64_t id_ = 0;
  std::move_only_function<void(std::error_code, Outcome)> finish_;
};

// Installs a cancellation handler on the waiter's slot that takes the parked
// wait `id` out of `owner` (under its lock) and completes it as aborted.
// `take(owner, id)` must return the Parked (empty when it already completed).
template <class Handler, class State, class Take>
void on_cancel(Handler& handler, std::shared_ptr<State> owner, std::uint64_t id, Take take) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (!slot.is_connected()) return;
  slot.assign([owner = std::move(owner), id, take](asio::cancellation_type) {
    auto parked = take(*owner, id);
    if (parked) parked.complete(asio::error::operation_aborted, {});
  });
}

}  // namespace zp::util::detail
