/*
 * Takes one command or event at a time and acts on it in worker_loop, which deals with Start and
 * Quit itself and gives other commands to handle. Events go straight on to Out. Operations of a
 * call are spawned as tasks on the runtime, so the loop can go on forwarding events while they
 * run; start and stop_ua are awaited instead, so later commands stay queued until they end.
 * LoopState carries the user agent and its event receiver: start fills both, stop_ua empties both.
 */
#include "gui/bridge/command_loop.h"

#include "gui/bridge/on_runtime.h"
#include "media/audio/audio.h"
#include "ua/start.h"
#include "util/blocking.h"
#include "util/random.h"

namespace zp::gui::bridge {

namespace {

using ua::Ua;

// The command tasks: one operation of the user agent each, with its own
// clone of the Ua (and of the Out where it reports to the window).
asio::awaitable<void> register_task(Ua ua) { co_await ua.register_account(); }
// The result is dropped: a failed answer gets no line from here, unlike a failed answer_waiting.
asio::awaitable<void> answer_task(Ua ua) { (void)co_await ua.answer(); }
asio::awaitable<void> decline_task(Ua ua) { co_await ua.decline(); }
asio::awaitable<void> reject_waiting_task(Ua ua) { co_await ua.reject_waiting(); }
asio::awaitable<void> hang_up_task(Ua ua) { co_await ua.hang_up(); }
asio::awaitable<void> transfer_task(Ua ua, std::string target) { (void)co_await ua.transfer(std::move(target)); }

void log_to(const Out& out, std::string line) { out.send(UaEvent{UaEvent::Log{std::move(line)}}); }

// A dial that never became a call (an address that does not parse, or a
// call already there) answers the window, which waits for its outcome.
asio::awaitable<void> dial_task(Ua ua, std::string target, Out out) {
  auto dialled = co_await ua.dial(std::move(target));
  if (!dialled) out.send(GuiEvent{GuiEvent::Notice{"Dial failed: " + dialled.error().to_string()}});
}

asio::awaitable<void> answer_waiting_task(Ua ua, Out out) {
  auto answered = co_await ua.answer_waiting();
  if (!answered) log_to(out, "[ERR] call waiting: " + answered.error().to_string());
}

asio::awaitable<void> dtmf_task(Ua ua, char digit, Out out) {
  auto sent = co_await ua.send_dtmf(digit);
  if (!sent) log_to(out, "[ERR] DTMF: " + sent.error().to_string());
}

// A failure goes out twice: as a log line, and as a Notice.
asio::awaitable<void> hold_task(Ua ua, bool on, Out out) {
  auto held = co_await ua.hold(on);
  if (!held) {
    const std::string text = held.error().to_string();
    log_to(out, "[ERR] hold: " + text);
    out.send(GuiEvent{GuiEvent::Notice{"Hold failed: " + text}});
  }
}

// Returns without waiting for the task. The tasks therefore take their parameters by value: a
// reference into the command or the state could dangle by the time the task runs.
void spawn(const LoopState& st, asio::awaitable<void> task) { util::spawn_detached(st.runtime, std::move(task)); }

// Replaces whatever runs: a second Start first stops the old user agent. If start_ua fails, the
// state stays as stop_ua left it, without user agent or receiver, so a later Dial is answered with
// "Not registered".
asio::awaitable<void> start(LoopState& st, UaConfig config) {
  co_await stop_ua(st);
  st.out.send(UaEvent{UaEvent::Registration{ua::RegState{ua::RegState::Registering{}}}});
  auto started = co_await detail::on_runtime(st.runtime, ua::start_ua(std::move(config), st.options.start));
  if (!started) {
    const std::string text = started.error().to_string();
    log_to(st.out, "[ERR] " + text);
    st.out.send(UaEvent{UaEvent::Registration{ua::RegState{ua::RegState::Failed{text}}}});
    co_return;
  }
  st.ua = started->ua;
  st.events = std::move(started->events);
  // The same Notify that the command channel uses, so that the single wait in worker_loop_select
  // wakes for either side.
  st.events->notify_when_ready(st.ready);
  // A task rather than an await, so that the loop can forward events while the registration is
  // still under way.
  spawn(st, register_task(*st.ua));
}

// Everything but Start and Quit, which the loop itself takes.
asio::awaitable<void> handle(LoopState& st, UaCommand command) {
  // Stands before the check for a user agent: a Stop with none running still reports Unregistered.
  // That report also covers a stop whose unregistering ran out of time and reported nothing
  // itself.
  if (command.get<UaCommand::Stop>()) {
    co_await stop_ua(st);
    st.out.send(UaEvent{UaEvent::Registration{ua::RegState{ua::RegState::Unregistered{}}}});
    co_return;
  }
  if (command.get<UaCommand::ListDevices>()) {
    auto layer = st.options.devices ? st.options.devices : media::audio::system_device_layer();
    // The lambda holds its own copies of Out and of the layer's shared_ptr, so both last until the
    // listing is done, whatever the loop does meanwhile.
    util::run_blocking([out = st.out, layer] { send_device_list(out, *layer); });
    co_return;
  }
  if (!st.ua) {
    // Only a dial answers when no user agent runs.
    if (command.get<UaCommand::Dial>()) st.out.send(GuiEvent{GuiEvent::Notice{"Not registered"}});
    co_return;
  }
  // A reference into the state is enough, because nothing below suspends; each spawned task gets a
  // copy.
  const Ua& ua = *st.ua;
  ua::Core& core = *ua.core;
  // get_if on the value rather than get(), which gives a const pointer: the target is moved out.
  if (auto* c = std::get_if<UaCommand::Dial>(&command.value)) {
    spawn(st, dial_task(ua, std::move(c->target), st.out));
  } else if (command.get<UaCommand::Answer>()) {
    spawn(st, answer_task(ua));
  } else if (command.get<UaCommand::Decline>()) {
    spawn(st, decline_task(ua));
  } else if (command.get<UaCommand::AnswerWaiting>()) {
    spawn(st, answer_waiting_task(ua, st.out));
  } else if (command.get<UaCommand::RejectWaiting>()) {
    spawn(st, reject_waiting_task(ua));
  } else if (auto* c = std::get_if<UaCommand::SetAllowed>(&command.value)) {
    ua.set_allowed(std::move(c->numbers));
  } else if (command.get<UaCommand::HangUp>()) {
    spawn(st, hang_up_task(ua));
  } else if (const auto* c = command.get<UaCommand::SetMute>()) {
    // Set here without a task, so the new value is in place before the next command is taken.
    core.muted->store(c->on);
  } else if (const auto* c = command.get<UaCommand::Dtmf>()) {
    spawn(st, dtmf_task(ua, c->digit, st.out));
  } else if (const auto* c = command.get<UaCommand::Hold>()) {
    spawn(st, hold_task(ua, c->on, st.out));
  } else if (auto* c = std::get_if<UaCommand::Transfer>(&command.value)) {
    spawn(st, transfer_task(ua, std::move(c->target)));
  } else if (const auto* c = command.get<UaCommand::SetDnd>()) {
    core.dnd.store(c->on);
  } else if (const auto* c = command.get<UaCommand::SetAutoAnswer>()) {
    core.auto_answer.store(c->on);
  }
}

}  // namespace

asio::awaitable<Selected> worker_loop_select(util::AsyncReceiver<UaCommand>& commands,
                                             util::AsyncReceiver<UaEvent>* events, util::Notify& ready) {
  auto take_command = [&]() -> std::optional<Selected> {
    auto c = commands.try_receive();
    if (c) return Selected{std::move(*c)};
    if (c.error() == util::RecvStatus::Closed) return Selected{CommandsClosed{}};
    return std::nullopt;
  };
  auto take_event = [&]() -> std::optional<Selected> {
    // Null while no user agent runs; then only the command side can deliver.
    if (!events) return std::nullopt;
    auto e = events->try_receive();
    if (e) return Selected{std::move(*e)};
    if (e.error() == util::RecvStatus::Closed) return Selected{EventsClosed{}};
    return std::nullopt;
  };
  for (;;) {
    // Looked at in random order: whichever side is ready, neither can
    // starve the other.
    const bool events_first = events && util::random_below(2) == 0;
    std::optional<Selected> next = events_first ? take_event() : take_command();
    // The other side gets its turn in the same pass, so a wait begins only after both were found
    // empty.
    if (!next) next = events_first ? take_command() : take_event();
    if (next) co_return std::move(*next);
    // Nothing there: wait until either side says it has something.
    co_await ready.wait();
  }
}

void send_device_list(const Out& out, media::audio::DeviceLayer& layer) {
  auto names = media::audio::list_devices(layer);
  out.send(GuiEvent{GuiEvent::Devices{std::move(names.inputs), std::move(names.outputs)}});
}

asio::awaitable<std::optional<Ua>> worker_loop(util::AsyncReceiver<UaCommand> commands, LoopState state) {
  commands.notify_when_ready(state.ready);
  for (;;) {
    // The pointer is taken anew each pass, since start, stop_ua and the branch below replace or
    // empty the optional.
    Selected next = co_await worker_loop_select(commands, state.events ? &*state.events : nullptr, state.ready);
    if (auto* event = std::get_if<UaEvent>(&next)) {
      state.out.send(std::move(*event));
      continue;
    }
    if (std::holds_alternative<EventsClosed>(next)) {
      // Only the receiver goes; the user agent stays. A closed receiver left in place would be
      // selected again and again.
      state.events->close();
      state.events.reset();
      continue;
    }
    if (std::holds_alternative<CommandsClosed>(next)) {
      // The window went without Quit: nothing is unregistered; the user
      // agent goes back to the worker, whose shutdown ends its tasks.
      if (state.events) state.events->close();
      co_return std::move(state.ua);
    }
    UaCommand& command = std::get<UaCommand>(next);
    if (command.get<UaCommand::Quit>()) {
      // Commands queued behind Quit are never looked at; they go with the receiver.
      co_await stop_ua(state);
      co_return std::nullopt;
    }
    if (auto* s = std::get_if<UaCommand::Start>(&command.value)) {
      co_await start(state, std::move(s->config));
      continue;
    }
    co_await handle(state, std::move(command));
  }
}

}  // namespace zp::gui::bridge
