// An io_context run by threads of its own, on which a test or a benchmark
// drives the program's coroutines and waits for their results.
#pragma once

#include "util/runtime.h"
#include "util/task.h"

#include <asio/awaitable.hpp>

#include <exception>
#include <future>
#include <thread>
#include <type_traits>
#include <vector>

namespace zp::test {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 2) : rt_(threads) {}

  asio::any_io_executor executor() { return rt_.executor(); }

  // Runs a coroutine on the runtime and waits for its result (or exception).
  template <class T>
  T run(asio::awaitable<T> op) {
    std::promise<T> done;
    auto result = done.get_future();
    util::spawn_detached(rt_.executor(), finish(std::move(op), std::move(done)));
    return result.get();
  }

  // Starts a coroutine without waiting for it; abort and join the task
  // before the runtime goes.
  [[nodiscard]] util::Task spawn(asio::awaitable<void> op) { return util::spawn(rt_.executor(), std::move(op)); }

  // Stops and joins the threads, so that what the coroutines used can be
  // destroyed with nothing running. Idempotent.
  void shutdown() { rt_.shutdown(); }

 private:
  template <class T>
  static asio::awaitable<void> finish(asio::awaitable<T> op, std::promise<T> done) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(op);
        done.set_value();
      } else {
        done.set_value(co_await std::move(op));
      }
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  }

  util::Runtime rt_;
};

}  // namespace zp::test
