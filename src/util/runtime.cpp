#include "util/runtime.h"

#include "util/thread_name.h"

namespace zp::util {

// Concurrency hint 1: a thread that finishes waiting on I/O or a timer runs
// the handlers itself, and what a handler posts runs on its own thread,
// instead of waking another thread to take over the waiting at every event
// (two wake-ups where one carries work, for every packet and tick of a
// call). The other threads take work that arrives from outside the
// runtime; locking stays on, since they all run it.
Runtime::Runtime(unsigned threads) : io_(1), work_(asio::make_work_guard(io_)) {
  running_ = threads;
  try {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        name_this_thread("runtime");
        io_.run();
        std::lock_guard lk(mu_);
        --running_;
        idle_.notify_all();
      });
    }
  } catch (...) {
    {
      std::lock_guard lk(mu_);
      running_ = static_cast<unsigned>(threads_.size());
    }
    shutdown();
    throw;
  }
}

void Runtime::shutdown(std::chrono::steady_clock::duration grace) {
  if (threads_.empty()) return;
  work_.reset();
  {
    std::unique_lock lk(mu_);
    idle_.wait_for(lk, grace, [&] { return running_ == 0; });
  }
  io_.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace zp::util
