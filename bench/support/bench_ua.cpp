/*
 * Drives a user agent on a runtime of its own while the benchmark's thread asks and waits. start()
 * spawns pump(), which moves events from the agent's channel into events_ with a time stamp;
 * wait_event() searches that list under mutex_ and is woken through changed_. Registering, dialing
 * and hanging up are spawned on the runtime without waiting, and need a successful start() first
 * because they use ua_.
 */
#include "support/bench_ua.h"

namespace zp::bench {

using ua::UaEvent;

namespace {

asio::awaitable<void> dial_and_forget(ua::Ua ua, std::string target) {
  // A failure shows as the call's Ended event.
  (void)co_await ua.dial(std::move(target));
}

}  // namespace

BenchUa::BenchUa() = default;

BenchUa::~BenchUa() {
  // The order matters: stop() still runs coroutines on the runtime and pump_ is a task on it, so
  // the runtime goes last.
  stop();
  pump_.abort();
  runtime_.shutdown();
}

Result<void> BenchUa::start(ua::UaConfig config, ua::StartOptions options) {
  auto started = runtime_.run(ua::start_ua(std::move(config), options));
  if (!started) return std::unexpected(std::move(started.error()));
  ua_.emplace(started->ua);
  pump_ = runtime_.spawn(pump(std::move(started->events)));
  return {};
}

void BenchUa::stop() {
  if (!ua_) return;
  auto ua = *ua_;
  (void)runtime_.run(ua.unregister());
  runtime_.run(ua::shutdown_ua(ua.core));
  ua_.reset();
}

asio::awaitable<void> BenchUa::pump(util::AsyncReceiver<UaEvent> rx) {
  while (auto e = co_await rx.receive()) {
    // Stamped before the lock is taken, so that waiting for mutex_ does not add to the time.
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      events_.push_back(TimedEvent{now, std::move(*e)});
    }
    changed_.notify_all();
  }
}

void BenchUa::register_account() { util::spawn_detached(runtime_.executor(), ua_->register_account()); }

void BenchUa::dial(std::string target) { util::spawn_detached(runtime_.executor(), dial_and_forget(*ua_, std::move(target))); }

void BenchUa::hang_up() { util::spawn_detached(runtime_.executor(), ua_->hang_up()); }

// Events are not removed, so a count taken before an operation serves as `from` in a later
// wait_event().
std::size_t BenchUa::event_count() {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::optional<TimedEvent> BenchUa::wait_event(const std::function<bool(const UaEvent&)>& pred,
                                              std::chrono::milliseconds timeout, std::size_t from) {
  std::unique_lock lock(mutex_);
  std::optional<TimedEvent> found;
  // Kept across wake-ups, so that pred sees an event once: with `from` 2 and five events, a check
  // without a match leaves 5, and the next one begins there. pred runs under mutex_ and must not
  // call back into event_count() or log_lines().
  std::size_t seen = from;
  changed_.wait_for(lock, timeout, [&] {
    for (; seen < events_.size(); ++seen) {
      if (pred(events_[seen].event)) {
        found = events_[seen];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<std::string> BenchUa::log_lines() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (const auto* log = e.event.get<UaEvent::Log>()) out.push_back(log->line);
  return out;
}

}  // namespace zp::bench
