// Ending calls and what comes after: hang-up, the BYE of an established
// call, presenting the waiting call or bringing the held call back.
#include "ua/calls.h"
#include "ua/client_tx.h"
#include "ua/invite_server.h"

#include <fmt/format.h>

namespace zp::ua {

namespace {

// A call that rang here and was never taken, for the history.
void report_missed(const Core& core, const SipMessage& invite) {
  const std::string from(invite.header("from").value_or(""));
  core.emit(UaEvent{UaEvent::Missed{sip::message::addr_uri(from), sip::message::addr_display(from)}});
}

}  // namespace

asio::awaitable<void> bye_and_wait(std::shared_ptr<Core> core, Dialog& dialog, util::Notify* sent) {
  SipMessage bye = core->dialog_request(dialog, Method::Bye);
  bye.add_header("content-length", "0");
  auto tx = co_await ClientTx::start(core, bye);
  if (sent) sent->notify_one();
  if (tx) (void)co_await tx->final_response();  // any outcome ends the call the same way
}

asio::awaitable<void> Ua::hang_up() const {
  auto core = this->core;
  struct Found {
    std::optional<std::pair<util::Notify, std::shared_ptr<std::atomic<bool>>>> outgoing;
    bool ringing = false;
    std::optional<ActiveCall> active;
  };
  Found found = core->call_slot.with([](CallSlot& s) {
    Found f;
    if (auto* out = s.get<CallSlot::Outgoing>()) {
      f.outgoing.emplace(out->wake, out->cancel);
    } else if (s.get<CallSlot::Incoming>()) {
      f.ringing = true;
    } else if (auto* a = s.get<CallSlot::Active>()) {
      f.active = ActiveCall{std::move(a->media), std::move(a->dialog)};
      s.value = CallSlot::Idle{};
    }
    return f;
  });
  if (found.outgoing) {
    found.outgoing->second->store(true);
    found.outgoing->first.notify_one();
  } else if (found.ringing) {
    co_await decline();
  } else if (found.active) {
    co_await end_active_call(*this, std::move(*found.active), "Hung up");
  }
}

asio::awaitable<void> end_active_call(Ua ua, Ua::ActiveCall call, std::string reason) {
  auto core = ua.core;
  call.dialog.retransmit_2xx.abort();
  call.media.reset();
  // The end is reported before the BYE leaves, whatever becomes of it.
  report_answered(*core, call.dialog);
  core->call_ended(std::move(reason), std::nullopt);
  co_await bye_and_wait(core, call.dialog);
  co_await switch_to_next_call(ua);
}

asio::awaitable<void> switch_to_next_call(Ua ua) {
  auto core = ua.core;
  // A stopping user agent presents nothing and resumes nothing.
  if (core->stopping.load()) co_return;
  if (!core->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Idle>() != nullptr; })) co_return;
  if (auto waiting = core->waiting.with([](std::optional<WaitingCall>& w) { return std::exchange(w, std::nullopt); })) {
    const std::string from(waiting->invite.header("from").value_or(""));
    const std::string remote = sip::message::addr_uri(from);
    const auto display = sip::message::addr_display(from);
    const std::string transaction = server_transaction(waiting->invite);
    CallSlot displaced = core->call_slot.with(
        [&](CallSlot& s) { return s.replace(CallSlot::Incoming{std::move(*waiting)}); });
    core->emit(UaEvent{UaEvent::WaitingGone{}});
    core->log("[CALL] incoming from " + remote);
    core->emit(UaEvent{UaEvent::Incoming{remote, display}});
    // Ringing now like any new call, it is answered on its own when asked to.
    if (core->auto_answer.load())
      util::spawn_detached(core->executor, auto_answer_task(core, transaction, core->config.auto_answer_delay));
    co_await release_displaced(ua, std::move(displaced));
    co_return;
  }
  auto held = core->held.with([](std::optional<HeldCall>& h) { return std::exchange(h, std::nullopt); });
  if (!held) co_return;
  const std::string remote = sip::message::addr_uri(held->dialog.remote);
  // It comes back unmuted, as the window shows every call that connects.
  core->muted->store(false);
  const MediaFormat& format = held->dialog.media_format;
  auto params = core->media_params(held->remote, format.codec, format.payload_type, format.telephone_event,
                                   held->remote_user);
  auto media = co_await start_media(core, held->socket, std::move(params));
  // It comes back still held by us: keep sending silence until resumed.
  if (media && held->dialog.on_hold) media->set_hold(true);
  CallSlot displaced = core->call_slot.with(
      [&](CallSlot& s) { return s.replace(CallSlot::Active{std::move(media), std::move(held->dialog)}); });
  core->emit(UaEvent{UaEvent::Held{std::nullopt}});
  core->log(fmt::format("[CALL] back to {} (on hold)", remote));
  core->emit(UaEvent{UaEvent::Call{CallState{CallState::Connected{remote}}}});
  core->emit(UaEvent{UaEvent::Hold{true}});
  co_await release_displaced(ua, std::move(displaced));
}

asio::awaitable<void> release_displaced(Ua ua, CallSlot displaced) {
  auto core = ua.core;
  if (auto* in = displaced.get<CallSlot::Incoming>()) {
    co_await send_final(core, in->call.source, in->call.invite, 486, "Busy Here", in->call.local_tag);
    // Reported as missed, not as the end of the call now in the slot.
    report_missed(*core, in->call.invite);
  } else if (auto* a = displaced.get<CallSlot::Active>()) {
    a->dialog.retransmit_2xx.abort();
    a->media.reset();
    co_await bye_and_wait(core, a->dialog);
  } else if (auto* out = displaced.get<CallSlot::Outgoing>()) {
    out->cancel->store(true);
    out->wake.notify_one();
  }
}

asio::awaitable<void> Ua::end_parked_calls() const {
  auto core = this->core;
  core->stopping.store(true);
  if (auto waiting = core->waiting.with([](std::optional<WaitingCall>& w) { return std::exchange(w, std::nullopt); })) {
    co_await send_final(core, waiting->source, waiting->invite, 486, "Busy Here", waiting->local_tag);
    core->emit(UaEvent{UaEvent::WaitingGone{}});
    // Nobody took it: a missed call, as when its caller gives up.
    report_missed(*core, waiting->invite);
  }
  if (auto held = core->held.with([](std::optional<HeldCall>& h) { return std::exchange(h, std::nullopt); })) {
    held->dialog.retransmit_2xx.abort();
    co_await bye_and_wait(core, held->dialog);
    core->emit(UaEvent{UaEvent::Held{std::nullopt}});
  }
}

}  // namespace zp::ua
