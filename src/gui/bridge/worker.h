// The worker: the thread "sip-worker" that owns the asynchronous runtime and
// the running user agent, and the GUI's handles on it. start_worker makes
// the three channels between window and worker and starts the thread; the
// window keeps the Bridge.
#pragma once

#include "gui/bridge/messages.h"
#include "gui/bridge/out.h"
#include "media/audio/device_layer.h"
#include "ua/start.h"
#include "util/channel.h"

#include <chrono>
#include <functional>
#include <memory>

namespace zp::gui::bridge {

// What the program leaves at its defaults and tests replace.
struct WorkerOptions {
  ua::StartOptions start;                                 // tests run the protocol timers faster
  std::shared_ptr<media::audio::DeviceLayer> devices;     // none: the system's sound devices
  std::chrono::milliseconds unregister_limit{3000};       // how long a stop waits for the un-REGISTER
};

// The single message of the end channel.
struct Done {};

struct Bridge {
  // Drained without waiting at the start of every frame.
  util::ThreadReceiver<GuiEvent> events;
  // One message once the command loop has ended; the window waits on it at
  // exit, for a bounded time.
  util::ThreadReceiver<Done> done;
  // Never blocks; a command the worker can no longer take is dropped.
  util::AsyncSender<UaCommand> commands;
  // The window's repaint request, which the window switches off before the
  // window goes.
  std::shared_ptr<Repaint> repaint;

  void send(UaCommand command) const { (void)commands.send(std::move(command)); }
  // Waits at most `timeout` for the end message; true once it came (or the
  // worker is gone without sending it).
  bool wait_done(std::chrono::milliseconds timeout);
  // Waits at most `timeout` until the worker has finished altogether: its
  // runtime destroyed, nothing of it running any more (the end channel
  // closes then). Only after that may the process run its static
  // destructors; otherwise it leaves with leave_without_worker.
  bool wait_finished(std::chrono::milliseconds timeout);
};

// Ends the process at once with `exit_code`, for an exit whose worker has
// not ended in time (a BYE that goes unanswered can keep it busy for 32 s):
// no static destructor runs under the worker's feet. Standard output and
// error are flushed first; whatever must reach the disk is saved before.
[[noreturn]] void leave_without_worker(int exit_code);

// Starts the worker thread. `request_repaint` wakes the window; it is called
// from the worker's threads after each event, until switched off.
Bridge start_worker(std::function<void()> request_repaint, WorkerOptions options = {});

// The body of the thread "sip-worker": builds the runtime, runs the command
// loop on this thread until it ends, sends the end message, then shuts the
// runtime down and, last of all, closes the end channel.
void ua_thread(Out out, util::ThreadSender<Done> done, util::AsyncReceiver<UaCommand> commands,
               WorkerOptions options);

}  // namespace zp::gui::bridge
