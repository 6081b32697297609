// Handles of spawned coroutines. A task runs on a strand of its own so that
// its cancellation signal is only ever emitted from that strand. abort()
// requests terminal cancellation; the destructor aborts unless the task was
// detached. join() waits until the coroutine has really ended, which is what
// a stop needs before it rebinds the same port.
#pragma once

#include "util/parked.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace zp::util {

namespace detail {

struct TaskState {
  explicit TaskState(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // used only on strand
  std::mutex mu;
  bool done = false;                      // guarded by mu
  std::uint64_t next_id = 1;              // guarded by mu
  std::vector<Parked<bool>> joiners;      // guarded by mu

  static Parked<bool> take(TaskState& st, std::uint64_t id) {
    std::lock_guard lk(st.mu);
    for (auto it = st.joiners.begin(); it != st.joiners.end(); ++it) {
      if (it->id() == id) {
        Parked<bool> p = std::move(*it);
        st.joiners.erase(it);
        return p;
      }
    }
    return {};
  }

  void finish();
};

// Reports an exception that escaped a task (anything but its cancellation).
void report_task_exception(std::exception_ptr e);

}  // namespace detail

class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState> st) : st_(std::move(st)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      abort();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~Task() { abort(); }

  // Requests terminal cancellation and returns at once.
  void abort();
  // Lets the task run on without an owner.
  void detach() { st_.reset(); }
  bool valid() const { return static_cast<bool>(st_); }
  bool finished() const;
  // Waits until the task has ended; cancellable.
  asio::awaitable<void> join();

 private:
  std::shared_ptr<detail::TaskState> st_;
};

// The executor under a strand: a task started from inside another task must
// get a strand of its own over the runtime, not one nested in its parent's.
inline asio::any_io_executor base_executor(asio::any_io_executor ex) {
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) return strand->get_inner_executor();
  return ex;
}

// Starts `body` on a new strand of `ex`.
template <class Executor>
Task spawn(Executor ex, asio::awaitable<void> body) {
  auto st = std::make_shared<detail::TaskState>(asio::make_strand(base_executor(asio::any_io_executor(ex))));
  asio::co_spawn(st->strand, std::move(body),
                 asio::bind_cancellation_slot(st->signal.slot(), [st](std::exception_ptr e) {
                   if (e) detail::report_task_exception(e);
                   st->finish();
                 }));
  return Task(st);
}

// Starts a task that nobody owns.
template <class Executor>
void spawn_detached(Executor ex, asio::awaitable<void> body) {
  spawn(std::move(ex), std::move(body)).detach();
}

}  // namespace zp::util
