// Runs a user agent in a test: its own two-thread runtime, start_ua, the
// event stream, and a clean stop.
#pragma once

#include "support/runtime.h"
#include "ua/call_events.h"
#include "ua/start.h"

#include <asio/co_spawn.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zp::ua::test {

class UaRunner {
 public:
  UaRunner();
  ~UaRunner();

  // Starts a user agent; the events it reports are collected from then on.
  [[nodiscard]] Result<void> start(UaConfig config, StartOptions options = {});
  // Runs an operation on the runtime and waits for it.
  template <class T>
  T run(asio::awaitable<T> op) {
    return runtime_.run(std::move(op));
  }

  // Starts an operation on the runtime without waiting for it; abort and
  // join the task before the runner goes.
  [[nodiscard]] util::Task spawn(asio::awaitable<void> op) { return runtime_.spawn(std::move(op)); }

  // Registers (Ua::register_account) and waits for its outcome event.
  RegState register_account(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Unregisters and stops the user agent's tasks and sockets.
  void stop();

  Ua& ua() { return *ua_; }
  std::shared_ptr<Core> core() { return ua_->core; }

  // Every event so far.
  std::vector<UaEvent> events();
  std::vector<std::string> log_lines();
  // Waits until an event from index `from` on satisfies `pred`; returns it.
  std::optional<UaEvent> wait_event(const std::function<bool(const UaEvent&)>& pred,
                                    std::chrono::milliseconds timeout, std::size_t from = 0);
  bool wait_log(std::string_view prefix, std::chrono::milliseconds timeout);

 private:
  // Moves queued events into events_; caller holds mu_. Draining on demand
  // (rather than from a task) means an event emitted before an operation
  // returned is always seen right after it.
  void drain();

  zp::test::Runtime runtime_;
  std::optional<Ua> ua_;
  std::mutex mu_;
  std::optional<util::AsyncReceiver<UaEvent>> rx_;  // guarded by mu_
  std::vector<UaEvent> events_;                      // guarded by mu_
};

// A configuration for alice at a server on loopback.
UaConfig loopback_config(std::uint16_t server_port, std::string user = "alice", std::string password = "secret");


}  // namespace zp::ua::test
