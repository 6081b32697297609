// The command loop: the one place where GUI commands become user-agent
// actions and where the user agent's events start their way to the window.
// It runs on the thread "sip-worker" and handles one thing at a time; the
// operations of a call run as tasks of their own on the runtime.
#pragma once

#include "gui/bridge/messages.h"
#include "gui/bridge/out.h"
#include "gui/bridge/worker.h"
#include "ua/core.h"
#include "util/channel.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <variant>

namespace zp::gui::bridge {

// What the loop holds between iterations.
struct LoopState {
  asio::any_io_executor runtime;  // where the user agent and the command tasks run
  Out out;
  WorkerOptions options;
  std::optional<ua::Ua> ua;
  std::optional<util::AsyncReceiver<UaEvent>> events;  // the running user agent's
  util::Notify ready;  // a command or an event may be there
};

// Runs until Quit (the user agent stopped first) or until the command
// channel closes; then returns the user agent still running, if any (a
// closed channel does not stop it).
asio::awaitable<std::optional<ua::Ua>> worker_loop(util::AsyncReceiver<UaCommand> commands, LoopState state);

// One iteration's wait: a command, an event, or the closing of either
// channel. When both sides are ready, the one taken is chosen at random,
// anew at every wait, so that neither can hold the other back. `ready` is
// the notification both channels give (notify_when_ready).
struct CommandsClosed {};
struct EventsClosed {};
using Selected = std::variant<UaCommand, CommandsClosed, UaEvent, EventsClosed>;
asio::awaitable<Selected> worker_loop_select(util::AsyncReceiver<UaCommand>& commands,
                                             util::AsyncReceiver<UaEvent>* events, util::Notify& ready);

// Lists the sound devices and sends them; blocks on the sound system.
void send_device_list(const Out& out, media::audio::DeviceLayer& layer);

// Ends the running user agent in order (call, registration, tasks) and
// forwards the events it left queued; afterwards the state holds neither a
// user agent nor an event receiver.
asio::awaitable<void> stop_ua(LoopState& state);

}  // namespace zp::gui::bridge
