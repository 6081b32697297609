// Each frame's reaction to the outside world: the worker's events become
// application state (registration, the call view, the history, ringing and
// tones, notices), then the theme, the next repaint and the keyboard.
#include "gui/app/app.h"

#include "gui/app/ringtone.h"
#include "util/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace zp::gui::app {

namespace {

using namespace std::chrono_literals;
using media::tones::Tone;
using settings::Direction;
using ua::CallState;
using ua::RegState;
using ua::UaEvent;

constexpr std::size_t kHistoryLimit = 50;
constexpr auto kEndBanner = 1800ms;
constexpr auto kTransferFailureShown = 4s;
constexpr auto kRepaintCalling = 33ms;
constexpr auto kRepaintConnected = 250ms;
constexpr auto kRepaintRegistering = 50ms;

// The history entry of a call that is over: its whole seconds connected,
// none if it never connected.
CallRecord finished(CallInProgress call, Instant now) {
  if (call.connected_at)
    call.record.duration = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now - *call.connected_at).count());
  return std::move(call.record);
}

// The history entry of a call that rang and was never taken.
CallRecord missed(std::string remote, std::optional<std::string> display, std::int64_t started) {
  return CallRecord{Direction::Missed, std::move(remote), std::move(display), started, std::nullopt};
}

}  // namespace

void App::logic(WindowControl& window, KeyboardInput& keys) {
  for (;;) {
    auto event = bridge.events.try_receive();
    if (!event) break;  // empty, or the worker has gone
    handle(std::move(*event), window);
  }
  if (!applied_theme || *applied_theme != settings.theme) {
    if (deps_.apply_theme) deps_.apply_theme(settings.theme);
    applied_theme = settings.theme;
  }
  schedule_repaint(window);
  keyboard(keys);
}

namespace {

// What is left of the window and the sound at exit: nothing.
class NoWindow final : public WindowControl {
 public:
  void repaint_after(std::chrono::milliseconds) override {}
  void request_attention(Attention) override {}
  void restore() override {}
  void focus() override {}
};

class NoTones final : public TonePort {
 public:
  void send(media::tones::ToneCmd) override {}
};

}  // namespace

void App::take_last_events() {
  // No end tone after the window has gone.
  call_tones = std::make_unique<NoTones>();
  ringer = std::make_unique<NoTones>();
  NoWindow window;
  for (;;) {
    auto event = bridge.events.try_receive();
    if (!event) break;
    handle(std::move(*event), window);
  }
  // No end came for the call in progress (the stop outlasted the wait, or
  // the end was reported after the worker's last forward): it ends with
  // the program all the same.
  if (current_call) {
    add_history(finished(std::move(*current_call), deps_.clock.steady()));
    current_call.reset();
  }
  // Nor for the waiting call: nobody took it, so it was missed.
  if (auto waiting = std::exchange(waiting_call, std::nullopt))
    add_history(missed(std::move(waiting->remote), std::move(waiting->display), deps_.clock.unix_seconds()));
}

void App::schedule_repaint(WindowControl& window) {
  const Instant now = deps_.clock.steady();
  if (const auto* ended = call_view.get<CallView::Ended>()) {
    if (now >= ended->until)
      call_view = CallView{CallView::Idle{}};
    else
      window.repaint_after(std::chrono::ceil<std::chrono::milliseconds>(ended->until - now));
  } else if (call_view.is<CallView::Dialing>() || call_view.is<CallView::Ringing>() ||
             call_view.is<CallView::Incoming>()) {
    window.repaint_after(kRepaintCalling);
  } else if (call_view.is<CallView::Connected>()) {
    window.repaint_after(kRepaintConnected);
  }
  if (reg_state.get<RegState::Registering>()) window.repaint_after(kRepaintRegistering);
}

void App::handle(GuiEvent event, WindowControl& window) {
  if (auto* ua_event = std::get_if<GuiEvent::Ua>(&event.value)) {
    handle_ua(std::move(ua_event->event), window);
  } else if (auto* devices = std::get_if<GuiEvent::Devices>(&event.value)) {
    input_devices = std::move(devices->inputs);
    output_devices = std::move(devices->outputs);
  } else if (const auto* n = event.get<GuiEvent::Notice>()) {
    log(fmt::format("[ERR] {}", n->text));
    notice = n->text;
    // A notice while a dial is on its way is the worker's answer to it: no
    // call comes, so the next dial may go at once, and the dial page shows
    // why even while registered.
    notice_answers_dial = dial_pending;
    dial_pending = false;
  }
}

void App::handle_ua(UaEvent event, WindowControl& window) {
  if (const auto* r = event.get<UaEvent::Registration>()) {
    on_registration(r->state);
  } else if (const auto* c = event.get<UaEvent::Call>()) {
    on_call_state(c->state);
  } else if (auto* in = std::get_if<UaEvent::Incoming>(&event.value)) {
    on_incoming(std::move(in->remote), std::move(in->display_name), window);
  } else if (auto* m = std::get_if<UaEvent::Missed>(&event.value)) {
    add_history(missed(std::move(m->remote), std::move(m->display_name), deps_.clock.unix_seconds()));
  } else if (const auto* h = event.get<UaEvent::Hold>()) {
    on_hold = h->on;
  } else if (auto* w = std::get_if<UaEvent::Waiting>(&event.value)) {
    waiting_call = WaitingCall{std::move(w->remote), std::move(w->display_name)};
    if (settings.sounds) call_tones->play(Tone::CallWaiting);
    if (settings.bring_to_front) window.request_attention(Attention::Informational);
  } else if (event.get<UaEvent::WaitingGone>()) {
    waiting_call.reset();
    call_tones->stop();
  } else if (auto* held = std::get_if<UaEvent::Held>(&event.value)) {
    held_call = std::move(held->remote);
  } else if (const auto* t = event.get<UaEvent::TransferFailed>()) {
    transfer_status = TransferStatus{fmt::format("Transfer failed: {}", t->text), deps_.clock.steady() + kTransferFailureShown};
  } else if (const auto* l = event.get<UaEvent::Log>()) {
    log(l->line);
  }
}

void App::on_registration(const RegState& state) {
  if (const auto* failed = state.get<RegState::Failed>()) {
    notice = failed->text;
    notice_answers_dial = false;
  } else if (state.get<RegState::Registered>()) {
    notice.reset();
    notice_answers_dial = false;
    settings.onboarded = true;
    if (page == Page::SignIn) {
      page = Page::Dial;
      focus_field = true;
    }
  } else if (state.get<RegState::Unregistered>()) {
    // Signed out: why the registration failed is old news; a notice of the
    // worker's since then stays.
    const auto* failed = reg_state.get<RegState::Failed>();
    if (failed && notice == failed->text) notice.reset();
  }
  reg_state = state;
}

void App::on_call_state(const CallState& state) {
  if (const auto* d = state.get<CallState::Dialing>()) {
    on_dialing(d->target);
  } else if (state.get<CallState::Ringing>() || state.get<CallState::Progress>()) {
    // Only while calling out: a late provisional changes nothing else.
    const bool early = state.get<CallState::Progress>() != nullptr;
    std::string target;
    if (const auto* d = call_view.get<CallView::Dialing>())
      target = d->target;
    else if (const auto* r = call_view.get<CallView::Ringing>())
      target = r->target;
    else
      return;
    call_view = CallView{CallView::Ringing{std::move(target), early}};
    if (early)
      call_tones->stop();
    else if (settings.sounds)
      call_tones->play(Tone::Ringback);
  } else if (const auto* c = state.get<CallState::Connected>()) {
    on_connected(c->remote);
  } else if (const auto* e = state.get<CallState::Ended>()) {
    on_ended(*e);
  }
}

void App::on_dialing(std::string target) {
  current_call = CallInProgress{CallRecord{Direction::Outgoing, target, std::nullopt, deps_.clock.unix_seconds(),
                                           std::nullopt},
                                std::nullopt};
  reset_call_controls();
  call_tones->stop();
  ringer->stop();
  dtmf_digits.clear();
  dial_pending = false;
  // A dial went out: why an earlier one did not is old news.
  if (notice_answers_dial) {
    notice.reset();
    notice_answers_dial = false;
  }
  call_view = CallView{CallView::Dialing{std::move(target)}};
}

void App::on_connected(std::string remote) {
  const Instant now = deps_.clock.steady();
  std::optional<std::string> display;
  if (current_call) {
    if (current_call->record.direction == Direction::Missed) current_call->record.direction = Direction::Incoming;
    current_call->connected_at = now;
    display = current_call->record.display;
  }
  call_tones->stop();
  ringer->stop();
  // An answered waiting call starts with the controls closed too.
  reset_call_controls();
  dtmf_digits.clear();
  if (settings.record_calls) {
    controls->record.store(true);
    recording_since = now;
  }
  call_view = CallView{CallView::Connected{std::move(remote), std::move(display), now}};
}

void App::on_ended(const CallState::Ended& end) {
  const Instant now = deps_.clock.steady();
  const std::string remote = call_view.remote();
  if (auto call = std::exchange(current_call, std::nullopt)) {
    CallRecord record = finished(std::move(*call), now);
    // Declined by the user: an answered choice, not a missed call.
    if (record.direction == Direction::Missed && end.code == 486 && end.reason == "Declined")
      record.direction = Direction::Incoming;
    add_history(std::move(record));
    send(UaCommand{UaCommand::SetAllowed{known_numbers(history)}});
  }
  dial_pending = false;
  controls->record.store(false);
  recording_since.reset();
  reset_call_controls();
  focus_field = true;
  call_tones->stop();
  ringer->stop();
  if (settings.sounds) call_tones->play(Tone::Ended);
  std::string text = end.code ? fmt::format("{} ({})", end.reason, *end.code) : end.reason;
  const bool failed = end.code && *end.code != 487;
  call_view = CallView{CallView::Ended{remote, std::move(text), now + kEndBanner, failed}};
}

// The in-call panel's own state, all but the speaker, which stays as the
// user left it.
void App::reset_call_controls() {
  muted = false;
  on_hold = false;
  show_keypad = false;
  transfer_open = false;
}

void App::on_incoming(std::string remote, std::optional<std::string> display, WindowControl& window) {
  current_call = CallInProgress{CallRecord{Direction::Missed, remote, display, deps_.clock.unix_seconds(),
                                           std::nullopt},
                                std::nullopt};
  call_view = CallView{CallView::Incoming{std::move(remote), std::move(display)}};
  if (settings.sounds) ring();
  window.request_attention(Attention::Critical);
  if (settings.bring_to_front) {
    window.restore();
    window.focus();
  }
}

void App::ring() {
  namespace cmd = media::tones::tone_cmd;
  ringer->send(cmd::SetDevice{settings.ring_device ? settings.ring_device : settings.output_device});
  ringer->send(cmd::SetVolume{std::clamp(settings.ring_volume, 0.0f, 1.0f)});
  const std::string path(text::trim(settings.ringtone));
  if (path.empty()) {
    ringer->play(Tone::Ring);
    return;
  }
  if (!ringtone_cache || ringtone_cache->path != path) {
    auto audio = read_ringtone(path);
    if (!audio) {
      log(fmt::format("[ERR] ringtone {}: {}", path, audio.error().message()));
      ringtone_cache.reset();
      ringer->play(Tone::Ring);
      return;
    }
    ringtone_cache = RingtoneCache{path, std::move(*audio)};
  }
  ringer->send(cmd::PlayWav{ringtone_cache->audio});
}

void App::answer_waiting() {
  auto waiting = std::exchange(waiting_call, std::nullopt);
  if (!waiting) return;
  call_tones->stop();
  // The call that goes on hold is over as far as the history is concerned;
  // the answered one is the call in progress from here on.
  if (auto call = std::exchange(current_call, std::nullopt)) add_history(finished(std::move(*call), deps_.clock.steady()));
  current_call = CallInProgress{CallRecord{Direction::Incoming, std::move(waiting->remote), std::move(waiting->display),
                                           deps_.clock.unix_seconds(), std::nullopt},
                                std::nullopt};
  send(UaCommand{UaCommand::AnswerWaiting{}});
  send(UaCommand{UaCommand::SetAllowed{known_numbers(history)}});
}

void App::reject_waiting() {
  auto waiting = std::exchange(waiting_call, std::nullopt);
  if (!waiting) return;
  call_tones->stop();
  add_history(CallRecord{Direction::Incoming, std::move(waiting->remote), std::move(waiting->display),
                         deps_.clock.unix_seconds(), std::nullopt});
  send(UaCommand{UaCommand::RejectWaiting{}});
  send(UaCommand{UaCommand::SetAllowed{known_numbers(history)}});
}

void App::add_history(CallRecord record) {
  history.insert(history.begin(), std::move(record));
  if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
}

}  // namespace zp::gui::app
