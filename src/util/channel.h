// The two channel kinds:
// - AsyncSender/AsyncReceiver: unbounded, multi-producer, one consumer that
//   co_awaits. Sending never blocks. The receive with a deadline decides
//   "value or time-out" under the channel's lock, so a message that arrives
//   as the deadline fires is never lost (unlike `timer || receive`).
// - ThreadSender/ThreadReceiver: a plain mutex + condition variable queue
//   between threads.
// Both close for the receiver when the last sender is gone; a send after the
// receiver is gone is dropped and reported as false.
#pragma once

#include "util/notify.h"
#include "util/parked.h"

#include <asio/async_result.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zp::util {

enum class RecvStatus { Closed, TimedOut, Empty };

namespace detail {

template <class T>
struct ChannelOutcome {
  std::optional<T> value;  // none: closed or timed out
  bool timed_out = false;
};

template <class T>
struct AsyncChannelState {
  std::mutex mu;
  std::deque<T> queue;           // guarded by mu
  std::size_t senders = 1;       // guarded by mu
  bool receiver_alive = true;    // guarded by mu
  std::uint64_t next_id = 1;     // guarded by mu
  Parked<ChannelOutcome<T>> waiter;  // guarded by mu
  std::shared_ptr<asio::steady_timer> waiter_timer;  // guarded by mu
  std::optional<Notify> listener;    // guarded by mu: told of each value and of the close

  static Parked<ChannelOutcome<T>> take_waiter(AsyncChannelState& st, std::uint64_t id) {
    std::lock_guard lk(st.mu);
    if (!st.waiter || st.waiter.id() != id) return {};
    return st.take_locked();
  }


  // Caller holds mu. Cancels the deadline timer of the taken wait.
  Parked<ChannelOutcome<T>> take_locked() {
    if (waiter_timer) {
      auto timer = std::move(waiter_timer);
      asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    }
    return std::exchange(waiter, {});
  }
};

}  // namespace detail

template <class T>
class AsyncReceiver;

template <class T>
class AsyncSender {
 public:
  AsyncSender() = default;
  explicit AsyncSender(std::shared_ptr<detail::AsyncChannelState<T>> st) : st_(std::move(st)) {}
  AsyncSender(const AsyncSender& o) : st_(o.st_) {
    if (st_) {
      std::lock_guard lk(st_->mu);
      ++st_->senders;
    }
  }
  AsyncSender(AsyncSender&& o) noexcept = default;
  AsyncSender& operator=(AsyncSender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~AsyncSender() { reset(); }

  // Queues a value; false when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!st_) return false;
    detail::Parked<detail::ChannelOutcome<T>> waiter;
    std::optional<Notify> listener;
    {
      std::lock_guard lk(st_->mu);
      if (!st_->receiver_alive) return false;
      if (st_->waiter) {
        waiter = st_->take_locked();
      } else {
        st_->queue.push_back(std::move(value));
        listener = st_->listener;
      }
    }
    if (waiter)
      waiter.complete({}, {std::move(value), false});
    else if (listener)
      listener->notify_one();
    return true;
  }

  bool is_closed() const {
    if (!st_) return true;
    std::lock_guard lk(st_->mu);
    return !st_->receiver_alive;
  }

  void reset() {
    if (!st_) return;
    detail::Parked<detail::ChannelOutcome<T>> waiter;
    std::optional<Notify> listener;
    {
      std::lock_guard lk(st_->mu);
      if (--st_->senders == 0) {
        if (st_->waiter) waiter = st_->take_locked();
        listener = st_->listener;
      }
    }
    waiter.complete({}, {});
    if (listener) listener->notify_one();
    st_.reset();
  }

 private:
  std::shared_ptr<detail::AsyncChannelState<T>> st_;
};

template <class T>
class AsyncReceiver {
 public:
  AsyncReceiver() = default;
  explicit AsyncReceiver(std::shared_ptr<detail::AsyncChannelState<T>> st) : st_(std::move(st)) {}
  AsyncReceiver(AsyncReceiver&&) noexcept = default;
  AsyncReceiver& operator=(AsyncReceiver&& o) noexcept {
    close();
    st_ = std::move(o.st_);
    return *this;
  }
  ~AsyncReceiver() { close(); }

  // The next value, or none once every sender is gone and the queue is empty.
  // Cancellation completes it with operation_aborted.
  asio::awaitable<std::optional<T>> receive() {
    auto outcome = co_await async_wait(std::nullopt, asio::use_awaitable);
    co_return std::move(outcome.value);
  }

  // Like receive, but gives RecvStatus::TimedOut at the deadline.
  asio::awaitable<std::expected<T, RecvStatus>> receive_until(std::chrono::steady_clock::time_point deadline) {
    auto outcome = co_await async_wait(deadline, asio::use_awaitable);
    if (outcome.value) co_return std::move(*outcome.value);
    co_return std::unexpected(outcome.timed_out ? RecvStatus::TimedOut : RecvStatus::Closed);
  }

  // Notifies `listener` of every value queued from now on and of the close,
  // and at once when one is already there: a loop that serves several
  // channels waits on one notification and then takes without waiting.
  void notify_when_ready(Notify listener) {
    bool now;
    {
      std::lock_guard lk(st_->mu);
      st_->listener = listener;
      now = !st_->queue.empty() || st_->senders == 0;
    }
    if (now) listener.notify_one();
  }

  // Takes a queued value without waiting.
  std::expected<T, RecvStatus> try_receive() {
    std::lock_guard lk(st_->mu);
    if (!st_->queue.empty()) {
      T v = std::move(st_->queue.front());
      st_->queue.pop_front();
      return v;
    }
    return std::unexpected(st_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty);
  }

  // Drops the receiving side: later sends fail and queued values are discarded.
  void close() {
    if (!st_) return;
    std::lock_guard lk(st_->mu);
    st_->receiver_alive = false;
    st_->queue.clear();
  }

 private:
  using Outcome = detail::ChannelOutcome<T>;
  using State = detail::AsyncChannelState<T>;

  template <class Token>
  auto async_wait(std::optional<std::chrono::steady_clock::time_point> deadline, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code, Outcome)>(
        [st_capture = st_, deadline](auto handler) {
          // Once the waiter is published another thread may complete it and
          // resume (and free) the coroutine that holds this function object:
          // from then on only locals are touched.
          const std::shared_ptr<State> st = st_capture;
          std::unique_lock lk(st->mu);
          if (!st->queue.empty() || st->senders == 0) {
            Outcome out;
            if (!st->queue.empty()) {
              out.value = std::move(st->queue.front());
              st->queue.pop_front();
            }
            lk.unlock();
            detail::Parked<Outcome>(0, std::move(handler)).complete({}, std::move(out));
            return;
          }
          const std::uint64_t id = st->next_id++;
          std::shared_ptr<asio::steady_timer> timer;
          if (deadline) {
            auto ex = asio::get_associated_executor(handler);
            timer = std::make_shared<asio::steady_timer>(ex, *deadline);
            // Armed under the lock: its handler takes the lock before it
            // looks for the waiter, so it always finds it published.
            timer->async_wait([st, id](std::error_code ec) {
              if (ec) return;
              auto parked = State::take_waiter(*st, id);
              if (parked) parked.complete({}, Outcome{std::nullopt, true});
            });
          }
          detail::on_cancel(handler, st, id, &State::take_waiter);
          st->waiter = detail::Parked<Outcome>(id, std::move(handler));
          st->waiter_timer = std::move(timer);
        },
        token);
  }

  std::shared_ptr<State> st_;
};

template <class T>
std::pair<AsyncSender<T>, AsyncReceiver<T>> async_channel() {
  auto st = std::make_shared<detail::AsyncChannelState<T>>();
  return {AsyncSender<T>(st), AsyncReceiver<T>(st)};
}

namespace detail {

template <class T>
struct ThreadChannelState {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> queue;         // guarded by mu
  std::size_t senders = 1;     // guarded by mu
  bool receiver_alive = true;  // guarded by mu
};

}  // namespace detail

template <class T>
class ThreadSender {
 public:
  ThreadSender() = default;
  explicit ThreadSender(std::shared_ptr<detail::ThreadChannelState<T>> st) : st_(std::move(st)) {}
  ThreadSender(const ThreadSender& o) : st_(o.st_) {
    if (st_) {
      std::lock_guard lk(st_->mu);
      ++st_->senders;
    }
  }
  ThreadSender(ThreadSender&&) noexcept = default;
  ThreadSender& operator=(ThreadSender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~ThreadSender() { reset(); }

  // Never blocks; false when the receiver is gone.
  bool send(T value) const {
    if (!st_) return false;
    {
      std::lock_guard lk(st_->mu);
      if (!st_->receiver_alive) return false;
      st_->queue.push_back(std::move(value));
    }
    st_->cv.notify_one();
    return true;
  }

  void reset() {
    if (!st_) return;
    bool last;
    {
      std::lock_guard lk(st_->mu);
      last = --st_->senders == 0;
    }
    if (last) st_->cv.notify_all();
    st_.reset();
  }

 private:
  std::shared_ptr<detail::ThreadChannelState<T>> st_;
};

template <class T>
class ThreadReceiver {
 public:
  ThreadReceiver() = default;
  explicit ThreadReceiver(std::shared_ptr<detail::ThreadChannelState<T>> st) : st_(std::move(st)) {}
  ThreadReceiver(ThreadReceiver&&) noexcept = default;
  ThreadReceiver& operator=(ThreadReceiver&& o) noexcept {
    close();
    st_ = std::move(o.st_);
    return *this;
  }
  ~ThreadReceiver() { close(); }

  // Blocks until a value arrives; none once every sender is gone.
  std::optional<T> receive() {
    std::unique_lock lk(st_->mu);
    st_->cv.wait(lk, [&] { return !st_->queue.empty() || st_->senders == 0; });
    return pop_locked();
  }

  template <class Rep, class Period>
  std::expected<T, RecvStatus> receive_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lk(st_->mu);
    if (!st_->cv.wait_for(lk, timeout, [&] { return !st_->queue.empty() || st_->senders == 0; }))
      return std::unexpected(RecvStatus::TimedOut);
    if (auto v = pop_locked()) return std::move(*v);
    return std::unexpected(RecvStatus::Closed);
  }

  std::expected<T, RecvStatus> try_receive() {
    std::lock_guard lk(st_->mu);
    if (auto v = pop_locked()) return std::move(*v);
    return std::unexpected(st_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty);
  }

  void close() {
    if (!st_) return;
    std::lock_guard lk(st_->mu);
    st_->receiver_alive = false;
    st_->queue.clear();
  }

 private:
  std::optional<T> pop_locked() {
    if (st_->queue.empty()) return std::nullopt;
    T v = std::move(st_->queue.front());
    st_->queue.pop_front();
    return v;
  }

  std::shared_ptr<detail::ThreadChannelState<T>> st_;
};

template <class T>
std::pair<ThreadSender<T>, ThreadReceiver<T>> thread_channel() {
  auto st = std::make_shared<detail::ThreadChannelState<T>>();
  return {ThreadSender<T>(st), ThreadReceiver<T>(st)};
}

}  // namespace zp::util
