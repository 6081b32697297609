/*
 * Ends, aborts and joins spawned coroutines through a TaskState shared by the handle, the
 * completion handler and the waiters. Its mutex settles the race between ending and joining: a
 * join either sees done set or is parked in time for finish() to collect it. Aborting only asks;
 * done turns true later, when the coroutine completes.
 */
#include "util/task.h"

#include <asio/post.hpp>
#include <asio/system_error.hpp>

#include <cstdio>

namespace zp::util {

namespace detail {

void TaskState::finish() {
  std::vector<Parked<bool>> waiting;
  {
    std::lock_guard lk(mu);
    done = true;
    waiting.swap(joiners);
  }
  // Runs unlocked, as complete() requires. The swap emptied joiners, so a late cancellation finds
  // no id and cannot complete a waiter twice.
  for (auto& p : waiting) p.complete({}, true);
}

void report_task_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const asio::system_error& err) {
    if (err.code() == asio::error::operation_aborted) return;  // the task was aborted
    std::fprintf(stderr, "task ended by an uncaught error: %s\n", err.what());
  } catch (const std::exception& err) {
    std::fprintf(stderr, "task ended by an uncaught exception: %s\n", err.what());
  } catch (...) {
    std::fprintf(stderr, "task ended by an unknown exception\n");
  }
}

}  // namespace detail

void Task::abort() {
  if (!st_) return;
  auto st = st_;
  // Posting keeps the signal on its strand, and the captured st outlives the handle.
  asio::post(st->strand, [st] {
    bool done;
    {
      std::lock_guard lk(st->mu);
      done = st->done;
    }
    if (!done) st->signal.emit(asio::cancellation_type::terminal);
  });
}

bool Task::finished() const {
  if (!st_) return true;
  std::lock_guard lk(st_->mu);
  return st_->done;
}

namespace {

// Kept out of the co_await expression: g++ 12 double-frees capturing lambdas
// that appear inside one.
template <class Token>
auto async_join(std::shared_ptr<detail::TaskState> st, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code, bool)>(
      [st_capture = st](auto handler) {
        // Only locals after publishing: see AsyncReceiver::async_wait.
        const std::shared_ptr<detail::TaskState> st = st_capture;
        std::unique_lock lk(st->mu);
        if (st->done) {
          lk.unlock();
          detail::Parked<bool>(0, std::move(handler)).complete({}, true);
          return;
        }
        const std::uint64_t id = st->next_id++;
        // Must precede the move below, since it reads the slot from handler.
        detail::on_cancel(handler, st, id, &detail::TaskState::take);
        st->joiners.emplace_back(id, std::move(handler));
      },
      token);
}

}  // namespace

asio::awaitable<void> Task::join() {
  if (!st_) co_return;
  co_await async_join(st_, asio::use_awaitable);
}

}  // namespace zp::util
