#include "gui/bridge/worker.h"

#include "gui/bridge/command_loop.h"
#include "platform/panic.h"
#include "util/runtime.h"
#include "util/thread_name.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

namespace zp::gui::bridge {

namespace {

using namespace std::chrono_literals;

// How long the runtime's shutdown lets aborted tasks finish their
// cancellation before it stops the threads.
constexpr auto kShutdownGrace = 500ms;

// A failure no part of the program can handle: recorded in panic.log; the
// worker ends, the window runs on without a user agent.
void worker_failed(const char* what) { platform::record_thread_failure(what); }

}  // namespace

void leave_without_worker(int exit_code) {
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

bool Bridge::wait_done(std::chrono::milliseconds timeout) {
  auto got = done.receive_for(timeout);
  return got || got.error() == util::RecvStatus::Closed;
}

bool Bridge::wait_finished(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto got = done.receive_for(std::max(left, std::chrono::milliseconds(0)));
    if (!got && got.error() == util::RecvStatus::Closed) return true;
    if (!got) return false;  // timed out
  }
}

namespace {

// Everything of the worker lives in here, so that it is gone before the
// end channel closes.
void run_worker(Out out, const util::ThreadSender<Done>& done, util::AsyncReceiver<UaCommand> commands,
                WorkerOptions options) {
  std::optional<util::Runtime> runtime;
  try {
    runtime.emplace(2);
  } catch (const std::exception&) {
    // Every later command is dropped at its send and the window's wait at
    // exit ends at once: this thread's channel ends go with it.
    worker_failed("building the asynchronous runtime failed");
    return;
  }

  // The loop runs here, on this thread; the runtime's threads run the user
  // agent and the command tasks.
  asio::io_context loop;
  std::optional<ua::Ua> left_running;
  asio::co_spawn(loop, worker_loop(std::move(commands), LoopState{runtime->executor(), std::move(out), options, {}, {}, {}}),
                 [&](std::exception_ptr e, std::optional<ua::Ua> ua) {
                   if (e) worker_failed("the command loop ended by an exception");
                   left_running = std::move(ua);
                 });
  loop.run();

  // The window stops waiting as soon as the loop is done, not when the
  // runtime has gone.
  (void)done.send(Done{});
  if (left_running) ua::stop_tasks(*left_running->core);
  left_running.reset();
  runtime->shutdown(kShutdownGrace);
}

}  // namespace

void ua_thread(Out out, util::ThreadSender<Done> done, util::AsyncReceiver<UaCommand> commands,
               WorkerOptions options) {
  util::name_this_thread("sip-worker");
  run_worker(std::move(out), done, std::move(commands), std::move(options));
  done.reset();  // nothing of the worker is left
}

Bridge start_worker(std::function<void()> request_repaint, WorkerOptions options) {
  auto [commands_tx, commands_rx] = util::async_channel<UaCommand>();
  auto [events_tx, events_rx] = util::thread_channel<GuiEvent>();
  auto [done_tx, done_rx] = util::thread_channel<Done>();
  auto repaint = std::make_shared<Repaint>(std::move(request_repaint));
  Out out(std::move(events_tx), repaint);
  try {
    std::thread(ua_thread, std::move(out), std::move(done_tx), std::move(commands_rx), std::move(options)).detach();
  } catch (const std::system_error&) {
    platform::panic("failed to spawn worker thread");
  }
  return Bridge{std::move(events_rx), std::move(done_rx), std::move(commands_tx), std::move(repaint)};
}

}  // namespace zp::gui::bridge
