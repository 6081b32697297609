/*
 * Drives a user agent from a test thread by running its coroutines to completion on the runtime.
 * Its events queue in a receiver and move into one growing list whenever a reader asks, so indexes
 * into that list stay valid as bookmarks. A successful start must come before registering.
 */
#include "ua/ua_runner_fixture.h"

#include <asio/steady_timer.hpp>

namespace zp::ua::test {

UaRunner::UaRunner() = default;

// The agent stops first because its unregister and shutdown still run on the runtime.
UaRunner::~UaRunner() {
  stop();
  runtime_.shutdown();
}

Result<void> UaRunner::start(UaConfig config, StartOptions options) {
  auto started = run(start_ua(std::move(config), options));
  // ua_ stays empty on failure, so a later stop does nothing.
  if (!started) return std::unexpected(std::move(started.error()));
  ua_.emplace(started->ua);
  std::lock_guard lk(mu_);
  rx_.emplace(std::move(started->events));
  return {};
}

void UaRunner::drain() {
  if (!rx_) return;
  while (auto e = rx_->try_receive()) events_.push_back(std::move(*e));
}

RegState UaRunner::register_account(std::chrono::milliseconds timeout) {
  // The search below begins at the first event, so an outcome already collected is returned at
  // once.
  run(ua_->register_account());
  auto e = wait_event([](const UaEvent& e) { return is_registered(e) || is_reg_failed(e); }, timeout);
  return e ? e->get<UaEvent::Registration>()->state : RegState{};
}

void UaRunner::stop() {
  if (!ua_) return;
  auto ua = *ua_;
  (void)run(ua.unregister());
  run(shutdown_ua(ua.core));
  // Makes a second stop, such as the destructor's, a no-op; collected events stay readable.
  ua_.reset();
}

std::vector<UaEvent> UaRunner::events() {
  std::lock_guard lk(mu_);
  drain();
  return events_;
}

std::vector<std::string> UaRunner::log_lines() {
  std::vector<std::string> out;
  for (const auto& e : events())
    if (const auto* log = e.get<UaEvent::Log>()) out.push_back(log->line);
  return out;
}

std::optional<UaEvent> UaRunner::wait_event(const std::function<bool(const UaEvent&)>& pred,
                                            std::chrono::milliseconds timeout, std::size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Kept across polls, so each event is tested once.
  std::size_t seen = from;
  for (;;) {
    {
      // pred runs under this lock and must not call events() or log_lines().
      std::lock_guard lk(mu_);
      drain();
      for (; seen < events_.size(); ++seen)
        if (pred(events_[seen])) return events_[seen];
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool UaRunner::wait_log(std::string_view prefix, std::chrono::milliseconds timeout) {
  return wait_event(
             [&](const UaEvent& e) {
               const auto* log = e.get<UaEvent::Log>();
               return log && log->line.starts_with(prefix);
             },
             timeout)
      .has_value();
}

UaConfig loopback_config(std::uint16_t server_port, std::string user, std::string password) {
  UaConfig c;
  c.server = "127.0.0.1:" + std::to_string(server_port);
  c.username = std::move(user);
  c.password = std::move(password);
  c.domain = "test.local";
  c.no_audio = true;
  return c;
}

}  // namespace zp::ua::test
