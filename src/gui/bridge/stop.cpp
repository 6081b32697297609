// Stopping the user agent: the call in progress is cancelled, declined or
// hung up (a held or waiting call beside it ended too), the registration
// removed within a bounded time, the user agent's tasks and transactions
// ended and its sockets closed, and its queued events forwarded.
#include "gui/bridge/command_loop.h"
#include "gui/bridge/on_runtime.h"
#include "ua/start.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

namespace zp::gui::bridge {

namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// How long a stop waits for the dialling task to have told the far end
// that the call is off: quitting at once would otherwise destroy the task
// before its CANCEL is out, and the far phone would ring on.
constexpr auto kCancelWait = 1500ms;

// How long a stop waits for the user agent's tasks to end before it closes
// their sockets; a task stuck in a name lookup is left to end on its own.
constexpr auto kTasksEndWait = 1000ms;

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Ends the call in progress as a hang-up does.
asio::awaitable<void> end_call_in_progress(ua::Ua ua) {
  auto told = ua.core->call_slot.with([](ua::CallSlot& s) -> std::optional<util::Notify> {
    if (const auto* out = s.get<ua::CallSlot::Outgoing>()) return out->told;
    return std::nullopt;
  });
  co_await ua.hang_up();
  if (told) (void)co_await (told->wait() || sleep_for(kCancelWait));
}

// Ends the call in progress and what is parked beside it at the same time:
// a server that answers no BYE costs one transaction's time-out, not one
// per call.
asio::awaitable<void> end_calls(ua::Ua ua) {
  // Before the hang-up: ending the active call must not take up the held
  // call or ring the waiting one, which are ended alongside instead.
  ua.core->stopping.store(true);
  co_await (end_call_in_progress(ua) && ua.end_parked_calls());
}

// Ends the user agent's tasks and closes its sockets, so that the next start
// can bind the same local port at once; abandoned when the limit runs out.
asio::awaitable<void> shut_down_within(std::shared_ptr<ua::Core> core, std::chrono::milliseconds limit) {
  (void)co_await (ua::shutdown_ua(std::move(core)) || sleep_for(limit));
}

// Unregisters, abandoned where it stands when the limit runs out (its
// Unregistered is then not reported).
asio::awaitable<void> unregister_within(ua::Ua ua, std::chrono::milliseconds limit) {
  (void)co_await (ua.unregister() || sleep_for(limit));
}

}  // namespace

asio::awaitable<void> stop_ua(LoopState& state) {
  if (auto ua = std::exchange(state.ua, std::nullopt)) {
    co_await detail::on_runtime(state.runtime, end_calls(*ua));
    co_await detail::on_runtime(state.runtime, unregister_within(*ua, state.options.unregister_limit));
    // Nothing waits on a stopped user agent: tasks ended, transactions
    // ended, sockets closed. What still holds its Core (a dialling task
    // finishing its CANCEL) ends on its own.
    co_await detail::on_runtime(state.runtime, shut_down_within(ua->core, kTasksEndWait));
  }
  if (auto events = std::exchange(state.events, std::nullopt)) {
    for (;;) {
      auto event = events->try_receive();
      if (!event) break;  // empty or closed
      state.out.send(std::move(*event));
    }
    events->close();
  }
}

}  // namespace zp::gui::bridge
