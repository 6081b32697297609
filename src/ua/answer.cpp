// Answering a ringing call (200 with the prepared answer, repeated until the
// ACK) and declining it (486).
#include "ua/calls.h"
#include "ua/invite_server.h"
#include "ua/request.h"
#include "ua/transport.h"
#include "util/random.h"

#include <fmt/format.h>

namespace zp::ua {

asio::awaitable<Result<void>> answer_call(std::shared_ptr<Core> core) {
  auto call = core->call_slot.with([](CallSlot& s) { return s.take_ringing(); });
  if (!call) co_return fail("no incoming call");
  const SipMessage& invite = call->invite;

  HeaderList extra{{"contact", core->contact()}, {"allow", std::string(kAllow)},
                   {"content-type", std::string(kSdpType)}};
  // The 200 establishes the dialog: it carries the INVITE's Record-Route.
  for (std::string_view rr : invite.header_values("record-route")) extra.emplace_back("record-route", rr);
  const SipMessage ok = build_response(invite, 200, "OK", call->local_tag, extra, call->answer_sdp);
  std::string ok_bytes = ok.serialize();

  Dialog dialog = make_dialog(DialogRole::Callee, invite, ok, call->answer_sdp, util::random_below(65536));
  dialog.media_format = call->format;
  const std::string call_id = dialog.call_id;
  const std::string remote_uri = sip::message::addr_uri(dialog.remote);
  dialog.awaiting_ack = true;
  dialog.connect_unreported = true;
  dialog.retransmit_2xx = util::spawn(core->executor, retransmit_2xx_task(core, call_id, ok_bytes, call->source));
  // The dialog exists once its 2xx is out: it is stored first, so that an
  // ACK or BYE that overtakes the media start finds the call.
  CallSlot displaced = core->call_slot.with([&](CallSlot& s) {
    return s.replace(CallSlot::Active{nullptr, std::move(dialog)});
  });
  // A copy of the INVITE from a caller that missed the 200 gets it again.
  core->remember_final(invite, ok_bytes, call->source);
  (void)co_await transport_send(core, call->source, std::move(ok_bytes));  // repeated until the ACK

  const Endpoint remote = call->remote.value_or(Endpoint(core->server.address(), 9));
  core->muted->store(false);
  const MediaFormat& format = call->format;
  auto params = core->media_params(remote, format.codec, format.payload_type, format.telephone_event, remote_uri);
  auto media = co_await start_media(core, call->socket, std::move(params));
  const bool attached = core->call_slot.with([&](CallSlot& s) {
    auto* a = s.get<CallSlot::Active>();
    if (!a || a->dialog.call_id != call_id || a->media) return false;
    a->media = std::move(media);
    // Under the slot's lock: an end reported for this call comes after this.
    report_answered(*core, a->dialog);
    return true;
  });
  if (!attached && media) {
    // The call ended while its media started.
    co_await media->stop();
    media.reset();
  }
  co_await release_displaced(Ua(core), std::move(displaced));
  co_return Result<void>{};
}

void report_answered(const Core& core, Dialog& dialog) {
  if (!std::exchange(dialog.connect_unreported, false)) return;
  const std::string remote = sip::message::addr_uri(dialog.remote);
  core.log("[CALL] answered " + remote);
  core.emit(UaEvent{UaEvent::Call{CallState{CallState::Connected{remote}}}});
}

asio::awaitable<void> retransmit_2xx_task(std::weak_ptr<Core> weak, std::string call_id, std::string bytes,
                                          Endpoint to) {
  co_await repeat_until_acked(weak, std::move(bytes), to);
  auto core = weak.lock();
  if (!core) co_return;
  // No ACK in 32 s: the caller never saw the call start. The task leaves
  // its dialog first, so that ending the call does not abort it.
  auto unacknowledged = [&](Dialog& d) {
    if (d.call_id != call_id || !d.awaiting_ack) return false;
    d.retransmit_2xx.detach();
    return true;
  };
  auto active = core->call_slot.with([&](CallSlot& s) -> std::optional<Ua::ActiveCall> {
    auto* a = s.get<CallSlot::Active>();
    if (!a || !unacknowledged(a->dialog)) return std::nullopt;
    Ua::ActiveCall taken{std::move(a->media), std::move(a->dialog)};
    s.value = CallSlot::Idle{};
    return taken;
  });
  if (active) {
    core->log("[CALL] no ACK for our 200, hanging up");
    co_await end_active_call(Ua(core), std::move(*active), "No ACK");
    co_return;
  }
  auto held = core->held.with([&](std::optional<HeldCall>& h) -> std::optional<HeldCall> {
    if (!h || !unacknowledged(h->dialog)) return std::nullopt;
    return std::exchange(h, std::nullopt);
  });
  if (!held) co_return;
  core->log(fmt::format("[CALL] no ACK from held call {}, hanging up", sip::message::addr_uri(held->dialog.remote)));
  co_await bye_and_wait(core, held->dialog);
  core->emit(UaEvent{UaEvent::Held{std::nullopt}});
}

asio::awaitable<Result<void>> Ua::answer() const { co_return co_await answer_call(core); }

asio::awaitable<void> Ua::decline() const {
  auto core = this->core;
  auto call = core->call_slot.with([](CallSlot& s) { return s.take_ringing(); });
  if (!call) co_return;
  co_await send_final(core, call->source, call->invite, 486, "Busy Here", call->local_tag);
  core->call_ended("Declined", 486);
}

}  // namespace zp::ua
