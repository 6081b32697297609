// The asynchronous runtime: one io_context run by threads of its own.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zp::util {

class Runtime {
 public:
  // Starts the threads; throws std::system_error when one cannot start.
  explicit Runtime(unsigned threads);
  ~Runtime() { shutdown(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }

  // Lets the threads run out of work for at most `grace` (tasks that were
  // just aborted finish their cancellation), then stops and joins them.
  // Whatever still waits is destroyed with the runtime. Idempotent.
  void shutdown(std::chrono::steady_clock::duration grace = {});

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable idle_;
  unsigned running_ = 0;  // guarded by mu_: threads still inside run()
};

}  // namespace zp::util
