// A one-permit notification: notify_one() wakes the waiter, or keeps one
// permit when nobody waits so that the next wait returns at once.
#pragma once

#include "util/parked.h"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <mutex>

namespace zp::util {

class Notify {
 public:
  Notify() : st_(std::make_shared<State>()) {}

  void notify_one() {
    detail::Parked<bool> waiter;
    {
      std::lock_guard lk(st_->mu);
      if (st_->waiter)
        waiter = std::exchange(st_->waiter, {});
      else
        st_->permit = true;
    }
    waiter.complete({}, true);
  }

  // One waiter at a time.
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code, bool)>(
        [st_capture = st_](auto handler) {
          // Only locals after publishing: see AsyncReceiver::async_wait.
          const std::shared_ptr<State> st = st_capture;
          std::unique_lock lk(st->mu);
          if (st->permit) {
            st->permit = false;
            lk.unlock();
            detail::Parked<bool>(0, std::move(handler)).complete({}, true);
            return;
          }
          const std::uint64_t id = st->next_id++;
          detail::on_cancel(handler, st, id, &State::take);
          st->waiter = detail::Parked<bool>(id, std::move(handler));
        },
        token);
  }

  // Completes when notified; cancellation completes it with operation_aborted.
  asio::awaitable<void> wait() { co_await async_wait(asio::use_awaitable); }

 private:
  struct State {
    std::mutex mu;
    bool permit = false;            // guarded by mu
    std::uint64_t next_id = 1;      // guarded by mu
    detail::Parked<bool> waiter;    // guarded by mu

    static detail::Parked<bool> take(State& st, std::uint64_t id) {
      std::lock_guard lk(st.mu);
      if (!st.waiter || st.waiter.id() != id) return {};
      return std::exchange(st.waiter, {});
    }
  };
  std::shared_ptr<State> st_;
};

}  // namespace zp::util
