// A mutex that may be held across a co_await (the one such lock: the TCP
// writer, held for a whole write so that messages never interleave on the
// stream). Waiters are served in arrival order; a waiting lock() honours
// cancellation.
#pragma once

#include "util/parked.h"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>

namespace zp::util {

class AsyncMutex {
  struct State;

 public:
  // Unlocks when destroyed; moving transfers the lock.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<State> st) : st_(std::move(st)) {}
    Guard(Guard&& o) noexcept = default;
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        st_ = std::move(o.st_);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (auto st = std::move(st_)) st->release();
    }

   private:
    std::shared_ptr<State> st_;
  };

  AsyncMutex() : st_(std::make_shared<State>()) {}

  template <class Token>
  auto async_lock(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code, bool)>(
        [st_capture = st_](auto handler) {
          // Only locals after publishing: see AsyncReceiver::async_wait.
          const std::shared_ptr<State> st = st_capture;
          std::unique_lock lk(st->mu);
          if (!st->locked) {
            st->locked = true;
            lk.unlock();
            detail::Parked<bool>(0, std::move(handler)).complete({}, true);
            return;
          }
          const std::uint64_t id = st->next_id++;
          detail::on_cancel(handler, st, id, &State::take);
          st->waiters.emplace_back(id, std::move(handler));
        },
        token);
  }

  asio::awaitable<Guard> lock() {
    co_await async_lock(asio::use_awaitable);
    co_return Guard(st_);
  }

 private:
  struct State {
    std::mutex mu;
    bool locked = false;                    // guarded by mu
    std::uint64_t next_id = 1;              // guarded by mu
    std::deque<detail::Parked<bool>> waiters;  // guarded by mu

    // Hands the lock to the next waiter, or frees it.
    void release() {
      detail::Parked<bool> next;
      {
        std::lock_guard lk(mu);
        if (waiters.empty()) {
          locked = false;
          return;
        }
        next = std::move(waiters.front());
        waiters.pop_front();
      }
      next.complete({}, true);
    }

    static detail::Parked<bool> take(State& st, std::uint64_t id) {
      std::lock_guard lk(st.mu);
      for (auto it = st.waiters.begin(); it != st.waiters.end(); ++it) {
        if (it->id() == id) {
          detail::Parked<bool> p = std::move(*it);
          st.waiters.erase(it);
          return p;
        }
      }
      return {};
    }
  };

  std::shared_ptr<State> st_;
};

}  // namespace zp::util
