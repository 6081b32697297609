// Our user agent run for a benchmark: its own two-thread runtime (as the
// tests' UaRunner), with every event stamped as it leaves the user agent's
// event channel, and operations that are started without waiting, so that
// the benchmark times them from the moment it asks.
#pragma once

#include "support/runtime.h"
#include "ua/call_events.h"
#include "ua/start.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zp::bench {

struct TimedEvent {
  std::chrono::steady_clock::time_point at;
  ua::UaEvent event;
};

class BenchUa {
 public:
  using Clock = std::chrono::steady_clock;

  BenchUa();
  ~BenchUa();
  BenchUa(const BenchUa&) = delete;
  BenchUa& operator=(const BenchUa&) = delete;

  // start_ua on the runtime, waiting for it; events are collected from then on.
  [[nodiscard]] Result<void> start(ua::UaConfig config, ua::StartOptions options = {});
  // Unregisters and stops the user agent's tasks and sockets.
  void stop();

  // Started on the runtime; these return at once.
  void register_account();
  void dial(std::string target);
  void hang_up();

  std::size_t event_count();
  // The first event from index `from` on that satisfies `pred`.
  std::optional<TimedEvent> wait_event(const std::function<bool(const ua::UaEvent&)>& pred,
                                       std::chrono::milliseconds timeout, std::size_t from = 0);
  std::vector<std::string> log_lines();

  bool started() const { return ua_.has_value(); }

 private:
  asio::awaitable<void> pump(util::AsyncReceiver<ua::UaEvent> rx);

  zp::test::Runtime runtime_;
  std::optional<ua::Ua> ua_;
  util::Task pump_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TimedEvent> events_;  // guarded by mutex_
};

using ua::test::is_connected;
using ua::test::is_ended;
using ua::test::is_reg_failed;
using ua::test::is_registered;

}  // namespace zp::bench
