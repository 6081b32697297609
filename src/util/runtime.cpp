#include "util/runtime.h"

namespace zp::util {

Runtime::Runtime(unsigned threads) : work_(asio::make_work_guard(io_)) {
  running_ = threads;
  try {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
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
