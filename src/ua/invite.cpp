// Incoming INVITEs: retransmissions, re-INVITEs, the user's rules for a new
// call (do-not-disturb, deny, forwarding, busy, call waiting) and ringing.
#include "sdp/sdp.h"
#include "ua/calls.h"
#include "ua/invite_server.h"
#include "ua/media_addr.h"
#include "ua/request.h"
#include "ua/requests.h"
#include "ua/transport.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace zp::ua {

namespace {

using namespace std::chrono_literals;

// Record-Route values copied into a response that establishes a dialog, so
// that the caller's requests inside it reach us through the proxies.
HeaderList record_routes(const SipMessage& request) {
  HeaderList out;
  for (std::string_view rr : request.header_values("record-route")) out.emplace_back("record-route", rr);
  return out;
}

// An offer we cannot carry, and why; the audio section we answer otherwise.
Result<const sdp::Media*> usable_offer(const Result<sdp::Sdp>& offer) {
  if (!offer) return fail(offer.error());
  return offer->usable_audio(kRtpFamily);
}

// The direction we answer an offer with: a first offer as a call we do not
// hold (RFC 3264 section 6.1), a re-INVITE as the call stands.
std::string_view answer_direction(std::string_view offered, bool on_hold) {
  if (offered == "sendonly") return on_hold ? "inactive" : "recvonly";
  if (offered == "inactive") return "inactive";
  if (offered == "recvonly") return "sendonly";
  return on_hold ? "sendonly" : "sendrecv";
}

// Keeps `text` as the SDP we sent last; one that differs gets a new version.
void store_sent_sdp(Dialog& dialog, std::string text) {
  if (text != dialog.local_sdp) dialog.local_sdp = bump_sdp_version(text);
}

// Our answer to an offer inside a running call: the call's own media (its
// codec under its payload type, at our address and port) in the place of
// the section we carry, every other offered line rejected, the origin of
// the SDP we sent last. An offer that leaves out the call's codec is
// refused rather than answered with a codec the far end did not offer.
Result<std::string> answer_in_call(const Dialog& dialog, const sdp::Sdp& offer, const sdp::Media& section,
                                   std::string_view direction) {
  const MediaFormat& format = dialog.media_format;
  const bool listed = std::find(section.fmts.begin(), section.fmts.end(), format.payload_type) != section.fmts.end();
  if (!listed || section.codec_at(format.payload_type) != format.codec)
    return fail(fmt::format("the call's {} at {} not offered", format.codec.key(), format.payload_type));
  auto ours = sdp::Sdp::parse(dialog.local_sdp);
  if (!ours) return fail(std::move(ours.error()));
  const auto own = std::find_if(ours->media.begin(), ours->media.end(),
                                [](const sdp::Media& m) { return m.media == "audio" && m.port != 0; });
  if (own == ours->media.end()) return fail("no audio stream of ours");
  // Telephone events where the section offers the ones the call sends.
  std::optional<TelephoneEvent> events = format.telephone_event;
  if (events && section.telephone_event_pt_at(events->first) != events->second) events.reset();
  sdp::Sdp answer = sdp::Sdp::audio_answer(own->port, ours->connection_addr(&*own).value_or(""), format.codec,
                                           format.payload_type, events)
                        .laid_out_for(offer, section);
  answer.origin = ours->origin;
  return with_direction(answer.to_string(), direction);
}

asio::awaitable<void> handle_reinvite(SipMessage invite, Endpoint source, std::shared_ptr<Core> core) {
  auto parsed = sdp::Sdp::parse(invite.body);
  const auto usable = usable_offer(parsed);
  // An offer we cannot carry is refused and the call goes on as it was; no
  // SDP, or none we can read, still gets our current one.
  std::optional<std::string> refusal;
  if (!usable && parsed && !parsed->media.empty()) refusal = usable.error().message();
  const sdp::Media* audio = usable ? *usable : nullptr;
  const std::string offered(audio ? audio->direction() : std::string_view("sendrecv"));
  std::optional<Endpoint> new_remote;
  if (audio) new_remote = (co_await media_endpoint(*parsed, *audio)).value_or(std::nullopt);  // unresolved: none
  enum class Match { None, OutOfOrder, Active, Held, Refused };
  std::string answer;
  // Answers in the dialog and keeps the answer as the SDP we sent last;
  // false, with the refusal's reason, when the call cannot go on as offered.
  auto answered = [&](Dialog& dialog, bool on_hold) {
    if (refusal) return false;
    const std::string_view direction = answer_direction(offered, on_hold);
    if (!audio) {
      store_sent_sdp(dialog, with_direction(dialog.local_sdp, direction));
    } else if (auto text = answer_in_call(dialog, *parsed, *audio, direction)) {
      store_sent_sdp(dialog, std::move(*text));
    } else {
      refusal = text.error().message();
      return false;
    }
    answer = dialog.local_sdp;
    return true;
  };
  const Match match = core->call_slot.with([&](CallSlot& s) {
    if (auto* a = s.get<CallSlot::Active>()) {
      const InDialog in = take_in_dialog(a->dialog, invite);
      if (in == InDialog::OutOfOrder) return Match::OutOfOrder;
      if (in == InDialog::InOrder) {
        if (!answered(a->dialog, a->dialog.on_hold)) return Match::Refused;
        if (new_remote && a->media && *new_remote != a->media->remote()) a->media->set_remote(*new_remote);
        return Match::Active;
      }
    }
    return core->held.with([&](std::optional<HeldCall>& h) {
      const InDialog in = h ? take_in_dialog(h->dialog, invite) : InDialog::No;
      if (in == InDialog::OutOfOrder) return Match::OutOfOrder;
      if (in == InDialog::No) return Match::None;
      if (!answered(h->dialog, true)) return Match::Refused;
      if (new_remote) h->remote = *new_remote;
      return Match::Held;
    });
  });
  if (match == Match::None) {
    co_await send_response(core, source, invite, 481, "Call/Transaction Does Not Exist", std::nullopt, {},
                           std::nullopt);
    co_return;
  }
  if (match == Match::OutOfOrder) {
    co_await send_response(core, source, invite, 500, "Server Internal Error", std::nullopt, {}, std::nullopt);
    co_return;
  }
  if (match == Match::Refused) {
    // Its To tag is the dialog's, so no new one is added.
    co_await send_final(core, source, invite, 488, "Not Acceptable Here", std::string());
    core->log(fmt::format("[CALL] not acceptable: re-INVITE refused ({})", *refusal));
    co_return;
  }
  // Only a re-INVITE of one of our calls tells anything about it.
  if (offered == "sendonly" || offered == "inactive") core->log("[CALL] held by remote");
  HeaderList extra{{"contact", core->contact()}, {"content-type", std::string(kSdpType)}};
  std::string ok = co_await send_response(core, source, invite, 200, "OK", std::nullopt, std::move(extra), answer);
  const std::string call_id(invite.header("call-id").value_or(""));
  util::Task retransmit = util::spawn(core->executor, retransmit_2xx_task(core, call_id, std::move(ok), source));
  // The task is kept with the dialog it answers, so that its ACK stops it.
  auto keep = [&](Dialog& d) {
    d.awaiting_ack = true;
    d.answered_cseq = invite.cseq_number().value_or(0);
    return std::exchange(d.retransmit_2xx, std::move(retransmit));
  };
  util::Task previous = core->call_slot.with([&](CallSlot& s) {
    if (auto* a = s.get<CallSlot::Active>(); a && match == Match::Active && in_dialog(a->dialog, invite))
      return keep(a->dialog);
    return core->held.with([&](std::optional<HeldCall>& h) {
      if (h && match == Match::Held && in_dialog(h->dialog, invite)) return keep(h->dialog);
      retransmit.detach();
      return util::Task();
    });
  });
  previous.abort();
}

}  // namespace

asio::awaitable<bool> redirect_call(Endpoint to, std::shared_ptr<Core> core, const SipMessage& invite,
                                    std::string target, std::optional<std::string> to_tag) {
  auto uri = normalize_target(target, core->account_domain());
  if (!uri) co_return false;
  HeaderList extra{{"contact", fmt::format("<{}>", *uri)}};
  co_await send_final(core, to, invite, 302, "Moved Temporarily", to_tag.value_or(sip::message::rand_tag(8)),
                  std::move(extra));
  co_return true;
}

asio::awaitable<std::optional<WaitingCall>> accept_offer(const SipMessage& invite, Endpoint source,
                                                         std::shared_ptr<Core> core, InviteInProgress& progress) {
  const auto parsed = sdp::Sdp::parse(invite.body);
  const auto usable = usable_offer(parsed);
  const auto chosen = usable ? sdp::Sdp::negotiate(**usable, core->config.codecs) : std::nullopt;
  if (!chosen) {
    co_await send_final(core, source, invite, 488, "Not Acceptable Here", sip::message::rand_tag(8));
    const std::string remote_uri = sip::message::addr_uri(invite.header("from").value_or(""));
    core->log(fmt::format("[CALL] not acceptable: rejected {} ({})", remote_uri,
                          usable ? std::string("no common codec") : usable.error().message()));
    co_return std::nullopt;
  }
  const sdp::Sdp& offer = *parsed;
  const sdp::Media& audio = **usable;
  const auto [codec, payload_type] = *chosen;
  const auto telephone_event = telephone_event_for(audio, codec);
  const std::optional<Endpoint> remote =
      (co_await media_endpoint(offer, audio)).value_or(std::nullopt);  // unresolved: none

  auto socket = co_await bind_rtp_socket(core);
  if (!socket) {
    co_await send_final(core, source, invite, 500, "Server Internal Error", sip::message::rand_tag(8));
    co_return std::nullopt;
  }
  const Endpoint announced = co_await stun_map_rtp(core, *socket);
  const sdp::Sdp answer =
      sdp::Sdp::audio_answer(announced.port(), announced.address().to_string(), codec, payload_type, telephone_event)
          .laid_out_for(offer, audio);

  WaitingCall call;
  call.local_tag = sip::message::rand_tag(8);
  call.answer_sdp = with_direction(answer.to_string(), answer_direction(audio.direction(), false));
  HeaderList extra{{"contact", core->contact()}};
  for (auto& rr : record_routes(invite)) extra.push_back(std::move(rr));
  call.ringing = build_response(invite, 180, "Ringing", call.local_tag, extra, std::nullopt).serialize();
  // A copy of the INVITE that arrives from now on gets this 180, not a call of its own.
  progress.set_provisional(call.ringing);
  (void)co_await transport_send(core, source, call.ringing);  // the caller resends its INVITE if it is lost
  call.invite = invite;
  call.source = source;
  call.remote = remote;
  call.socket = std::move(*socket);
  call.format = {codec, payload_type, telephone_event};
  co_return call;
}

asio::awaitable<void> handle_invite(SipMessage invite, Endpoint source, std::shared_ptr<Core> core) {
  // Held from arrival until the call is stored or its answer remembered,
  // so that a copy finds one or the other.
  auto progress = co_await InviteInProgress::enter(core, invite, source);
  if (!progress) co_return;
  // A copy of an INVITE we answered or that rings is in its transaction;
  // anything else, whatever its Call-ID, is a request of its own.
  const std::string transaction = server_transaction(invite);
  if (co_await answer_again(core, transaction)) co_return;
  if (const auto to = invite.header("to"); to && sip::message::param(*to, "tag")) {
    co_await handle_reinvite(std::move(invite), source, core);
    co_return;
  }
  const std::string identity = request_identity(invite);
  // The same request as one answered or ringing, by another way.
  bool merged = core->remembered_finals.with([&](const auto& finals) {
    return std::any_of(finals.begin(), finals.end(), [&](const auto& f) { return f.second.request == identity; });
  });
  auto ringing = [&](const WaitingCall& call) -> std::optional<std::string> {
    if (server_transaction(call.invite) == transaction) return call.ringing;
    merged = merged || request_identity(call.invite) == identity;
    return std::nullopt;
  };
  auto ringing_bytes = core->call_slot.with([&](const CallSlot& s) -> std::optional<std::string> {
    if (const auto* in = s.get<CallSlot::Incoming>())
      if (auto bytes = ringing(in->call)) return bytes;
    return core->waiting.with([&](const std::optional<WaitingCall>& w) -> std::optional<std::string> {
      return w ? ringing(*w) : std::nullopt;
    });
  });
  if (ringing_bytes) {
    (void)co_await transport_send(core, source, std::move(*ringing_bytes));  // the peer retransmits
    co_return;
  }
  if (merged) {
    // RFC 3261 section 8.2.2.2: answered once, by the way it came first.
    co_await send_response(core, source, invite, 482, "Loop Detected", sip::message::rand_tag(8), {}, std::nullopt);
    co_return;
  }

  const std::string from(invite.header("from").value_or(""));
  const std::string remote = sip::message::addr_uri(from);
  const auto display = sip::message::addr_display(from);
  auto missed = [&] { core->emit(UaEvent{UaEvent::Missed{remote, display}}); };

  if (core->dnd.load()) {
    co_await send_final(core, source, invite, 486, "Busy Here", sip::message::rand_tag(8));
    core->log("[CALL] DND: rejected " + remote);
    missed();
    co_return;
  }
  if (core->denied(remote)) {
    co_await send_final(core, source, invite, 603, "Decline", sip::message::rand_tag(8));
    core->log("[CALL] denied " + remote);
    missed();
    co_return;
  }
  if (const auto& rule = core->config.forward; rule && std::holds_alternative<ForwardRule::Always>(rule->value)) {
    const std::string target = std::get<ForwardRule::Always>(rule->value).target;
    if (co_await redirect_call(source, core, invite, target, std::nullopt)) {
      core->log(fmt::format("[CALL] forwarded {} to {}", remote, target));
      missed();
      co_return;
    }
  }

  const bool idle = core->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Idle>() != nullptr; });
  if (idle) {
    auto call = co_await accept_offer(invite, source, core, *progress);
    if (!call) co_return;
    const std::string local_tag = call->local_tag;
    const bool stored = core->call_slot.with([&](CallSlot& s) {
      if (!s.get<CallSlot::Idle>()) return false;
      s.value = CallSlot::Incoming{std::move(*call)};
      return true;
    });
    if (!stored) {
      // Another call took the slot meanwhile: this one must not be left unanswered.
      co_await send_final(core, source, invite, 486, "Busy Here", local_tag);
      co_return;
    }
    core->log("[CALL] incoming from " + remote);
    core->emit(UaEvent{UaEvent::Incoming{remote, display}});
    if (core->auto_answer.load())
      util::spawn_detached(core->executor, auto_answer_task(core, transaction, core->config.auto_answer_delay));
    if (const auto& rule = core->config.forward; rule && std::holds_alternative<ForwardRule::NoAnswer>(rule->value)) {
      const auto& no_answer = std::get<ForwardRule::NoAnswer>(rule->value);
      util::spawn_detached(core->executor,
                           forward_on_no_answer_task(core, transaction, no_answer.target, no_answer.seconds));
    }
    co_return;
  }

  const bool can_wait = core->config.call_waiting &&
                        core->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Active>() != nullptr; }) &&
                        !core->waiting.with([](const auto& w) { return w.has_value(); }) &&
                        !core->held.with([](const auto& h) { return h.has_value(); });
  if (can_wait) {
    auto call = co_await accept_offer(invite, source, core, *progress);
    if (!call) co_return;
    auto replaced = core->waiting.with([&](std::optional<WaitingCall>& w) { return std::exchange(w, std::move(*call)); });
    if (replaced) {
      // A waiting call that lost its place is refused, not forgotten.
      co_await send_final(core, replaced->source, replaced->invite, 486, "Busy Here", replaced->local_tag);
      core->emit(UaEvent{UaEvent::WaitingGone{}});
    }
    core->log("[CALL] call waiting: " + remote);
    core->emit(UaEvent{UaEvent::Waiting{remote, display}});
    co_return;
  }
  co_await send_final(core, source, invite, 486, "Busy Here", sip::message::rand_tag(8));
  core->log("[CALL] busy: rejected " + remote);
}

asio::awaitable<void> auto_answer_task(std::shared_ptr<Core> core, std::string transaction, std::uint32_t delay_s) {
  if (delay_s > 0) {
    asio::steady_timer t(co_await asio::this_coro::executor, core->scaled(std::chrono::seconds(delay_s)));
    co_await t.async_wait(asio::use_awaitable);
  }
  if (core->ringing(transaction)) (void)co_await answer_call(core);  // a call gone meanwhile is left alone
}

asio::awaitable<void> forward_on_no_answer_task(std::shared_ptr<Core> core, std::string transaction, std::string target,
                                                std::uint32_t seconds) {
  asio::steady_timer t(co_await asio::this_coro::executor,
                       core->scaled(std::chrono::seconds(std::max<std::uint32_t>(seconds, 1))));
  co_await t.async_wait(asio::use_awaitable);
  auto call = core->call_slot.with([&](CallSlot& s) { return s.take_ringing(transaction); });
  if (!call) co_return;
  if (co_await redirect_call(call->source, core, call->invite, target, call->local_tag)) {
    core->call_ended(fmt::format("Forwarded to {}", target), 302);
    co_return;
  }
  // The target cannot be dialled: the caller is told and the call counts as missed.
  co_await send_final(core, call->source, call->invite, 480, "Temporarily Unavailable", call->local_tag);
  core->call_ended("Missed", 480);
}

}  // namespace zp::ua
