/*
 * Runs blocking jobs on two threads that are never joined, and counts those given to run_blocking
 * so that the end of the program can wait for them. Work posted straight to blocking_executor is
 * not counted.
 */
#include "util/blocking.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <mutex>

namespace zp::util {

namespace {

struct Pending {
  std::mutex mu;
  std::condition_variable idle;
  std::size_t running = 0;  // guarded by mu
};

Pending& pending() {
  static auto* p = new Pending;  // outlives every job, like the pool
  return *p;
}

}  // namespace

asio::any_io_executor blocking_executor() {
  static auto* pool = new asio::thread_pool(2);
  return pool->get_executor();
}

void run_blocking(std::function<void()> job) {
  Pending& p = pending();
  {
    std::lock_guard lk(p.mu);
    // Counted before posting, so that a job still queued also keeps wait_blocking_idle waiting.
    ++p.running;
  }
  asio::post(blocking_executor(), [job = std::move(job), &p] {
    job();
    std::lock_guard lk(p.mu);
    if (--p.running == 0) p.idle.notify_all();
  });
}

bool wait_blocking_idle(std::chrono::steady_clock::time_point deadline) {
  Pending& p = pending();
  std::unique_lock lk(p.mu);
  return p.idle.wait_until(lk, deadline, [&] { return p.running == 0; });
}

}  // namespace zp::util
