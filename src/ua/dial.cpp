// Placing a call: the INVITE with our offer, ringing, digest challenges,
// cancel on hang-up, and on a 2xx the ACK, the dialog and the media.
#include "sdp/sdp.h"
#include "sip/uri.h"
#include "ua/calls.h"
#include "ua/client_tx.h"
#include "ua/media_addr.h"
#include "ua/request.h"
#include "ua/transport.h"

#include <fmt/format.h>

#include <algorithm>

namespace zp::ua {

namespace {

using namespace std::chrono_literals;

// The current INVITE transaction's interrupter, which a hang-up wakes.
using InterruptCell = std::shared_ptr<util::Guarded<util::AsyncSender<TxMessage>>>;

// Turns the one-permit wake-up into an interruption of whatever INVITE
// transaction is current. A wake that slips between two transactions is
// still seen: the dial loop reads the cancel flag before every wait.
asio::awaitable<void> forward_wake(util::Notify wake, InterruptCell cell) {
  co_await wake.wait();
  const auto sender = cell->get();
  (void)sender.send(std::nullopt);
}

asio::awaitable<void> await_cancel_task(ClientTx tx) { (void)co_await tx.final_response(); }

// Frees the slot our dial holds, if it still does.
void release_outgoing(Core& core, const std::string& call_id) {
  core.call_slot.with([&](CallSlot& s) {
    if (auto* out = s.get<CallSlot::Outgoing>(); out && out->call_id == call_id) s.value = CallSlot::Idle{};
  });
}

// The slot is free before the end is reported, so that whoever sees the
// end can dial again at once.
void end_outgoing(Core& core, const std::string& call_id, std::string reason, std::optional<std::uint16_t> code) {
  release_outgoing(core, call_id);
  core.call_ended(std::move(reason), code);
}

SipMessage build_cancel(const SipMessage& invite) {
  SipMessage c = same_transaction_request(invite, Method::Cancel, invite.header("to").value_or(""));
  c.add_header("user-agent", kUserAgent);
  c.add_header("content-length", "0");
  return c;
}

}  // namespace

asio::awaitable<Result<void>> Ua::dial(std::string text) const {
  auto core = this->core;
  auto target = normalize_target(text, core->account_domain());
  if (!target) co_return std::unexpected(std::move(target.error()));
  const std::string call_id = sip::message::rand_tag(16) + "@" + core->local_ip().to_string();
  util::Notify wake;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const bool reserved = core->call_slot.with([&](CallSlot& s) {
    if (!s.get<CallSlot::Idle>()) return false;
    s.value = CallSlot::Outgoing{call_id, wake, cancel};
    return true;
  });
  if (!reserved) co_return fail("already in a call");
  core->muted->store(false);
  core->log("[CALL] dialing " + *target);
  core->emit(UaEvent{UaEvent::Call{CallState{CallState::Dialing{*target}}}});
  auto placed = co_await place_call(*this, call_id, *target, wake, cancel);
  if (placed)
    release_outgoing(*core, call_id);
  else
    end_outgoing(*core, call_id, placed.error().to_string(), std::nullopt);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> place_call(Ua ua, std::string call_id, std::string target, util::Notify wake,
                                         std::shared_ptr<std::atomic<bool>> cancel) {
  auto core = ua.core;
  auto uri = sip::uri::SipUri::parse(target);
  if (!uri) co_return std::unexpected(std::move(uri.error()));
  const std::string request_uri = uri->to_string();
  const std::string from = core->local_name_addr() + ";tag=" + sip::message::rand_tag(8);
  const std::string to = "<" + request_uri + ">";

  auto socket = co_await bind_rtp_socket(core);
  if (!socket) co_return std::unexpected(std::move(socket.error()));
  const Endpoint mapped = co_await stun_map_rtp(core, *socket);
  const std::string offer =
      sdp::Sdp::audio_offer(mapped.port(), mapped.address().to_string(), core->config.codecs).to_string();
  std::uint32_t cseq = core->cseq_counter.fetch_add(1) + 1;
  const std::string cnonce = sip::message::rand_tag(16);

  struct Credentials {
    std::string header, value;
  };
  std::optional<Credentials> credentials;
  int challenges = 0;
  std::uint16_t last_provisional = 0;
  std::unique_ptr<media::MediaSession> early;
  bool cancel_sent = false;
  auto interrupt_cell = std::make_shared<util::Guarded<util::AsyncSender<TxMessage>>>();
  util::Task forwarder;

  for (;;) {  // one turn per INVITE sent
    SipMessage invite = core->new_request(Method::Invite, request_uri, from, to, call_id, cseq);
    invite.add_header("contact", core->contact());
    invite.add_header("allow", kAllow);
    if (credentials) invite.add_header(credentials->header, credentials->value);
    invite.add_header("content-type", kSdpType);
    invite.add_header("content-length", std::to_string(offer.size()));
    invite.body = offer;
    auto started = co_await ClientTx::start(core, invite);
    if (!started) co_return std::unexpected(std::move(started.error()));
    ClientTx tx = std::move(*started);
    interrupt_cell->set(tx.interrupter());
    if (!forwarder.valid()) forwarder = util::spawn(core->executor, forward_wake(wake, interrupt_cell));

    std::optional<SipMessage> final_response;
    for (;;) {
      if (!cancel_sent && cancel->load()) {
        cancel_sent = true;
        if (auto cancel_tx = co_await ClientTx::start(core, build_cancel(invite)))
          util::spawn_detached(core->executor, await_cancel_task(std::move(*cancel_tx)));
        tx.set_deadline(std::chrono::steady_clock::now() + core->scaled(5s));
      }
      auto response = co_await tx.next_response();
      if (!response) {
        if (response.error().message() == kInterrupted) continue;  // the flag check above acts on it
        if (cancel_sent)
          end_outgoing(*core, call_id, "Cancelled", std::nullopt);
        else
          end_outgoing(*core, call_id, "No response", 408);
        co_return Result<void>{};
      }
      const std::uint16_t code = response->start.response()->code;
      if (code >= 200) {
        final_response = std::move(*response);
        break;
      }
      if ((code == 180 || code == 183) && code != last_provisional && !cancel_sent) {
        last_provisional = code;
        if (code == 180)
          core->emit(UaEvent{UaEvent::Call{CallState{CallState::Ringing{}}}});
        else
          core->emit(UaEvent{UaEvent::Call{CallState{CallState::Progress{}}}});
      }
      if (!early && !response->body.empty()) {
        auto target_media = co_await remote_media(response->body, core->config.codecs);
        if (target_media && *target_media) {
          const auto& m = **target_media;
          early = co_await start_media(
              core, *socket, core->media_params(m.remote, m.codec, m.payload_type, m.telephone_event, request_uri));
        }
      }
    }

    const SipMessage& response = *final_response;
    const std::uint16_t code = response.start.response()->code;
    if (code >= 300) {
      co_await send_ack(core, invite, response);
      if ((code == 401 || code == 407) && challenges <= 1 && !cancel_sent) {
        const char* challenge_header = code == 401 ? "www-authenticate" : "proxy-authenticate";
        if (challenges == 1 && !stale(response, challenge_header)) {
          end_outgoing(*core, call_id, "Authentication failed", code);
          co_return Result<void>{};
        }
        auto challenge = read_challenge(response, code);
        if (!challenge) {
          end_outgoing(*core, call_id, "Bad challenge", code);
          co_return Result<void>{};
        }
        ++challenges;
        const auto& cfg = core->config;
        const std::string& user = cfg.auth_username && !cfg.auth_username->empty() ? *cfg.auth_username : cfg.username;
        auto value = sip::digest::authorization_header(*challenge, user, cfg.password, "INVITE", request_uri, cnonce,
                                                       1, offer);
        if (!value) co_return std::unexpected(std::move(value.error()));
        credentials = Credentials{code == 401 ? "authorization" : "proxy-authorization", std::move(*value)};
        cseq = core->cseq_counter.fetch_add(1) + 1;
        continue;  // send the INVITE again
      }
      if (cancel_sent)
        end_outgoing(*core, call_id, "Cancelled", std::nullopt);
      else
        end_outgoing(*core, call_id, reason_for(code, response.start.response()->reason), code);
      co_return Result<void>{};
    }

    // A 2xx: the call is answered.
    { ClientTx done = std::move(tx); }
    forwarder.abort();
    const bool hang_up_wanted = cancel->load() || cancel_sent;
    Dialog dialog;
    dialog.call_id = call_id;
    dialog.local = std::string(invite.header("from").value_or(""));
    dialog.remote = std::string(response.header("to").value_or(""));
    const std::string contact = response.header("contact") ? sip::message::addr_uri(*response.header("contact")) : "";
    dialog.remote_target = contact.empty() ? request_uri : contact;
    for (std::string_view rr : response.header_values("record-route")) dialog.route_set.emplace_back(rr);
    std::reverse(dialog.route_set.begin(), dialog.route_set.end());
    dialog.local_sdp = offer;
    dialog.local_cseq = invite.cseq_number().value_or(1);

    SipMessage ack = core->new_request(Method::Ack, dialog.remote_target, dialog.local, dialog.remote, call_id,
                                       dialog.local_cseq);
    for (const auto& route : dialog.route_set) ack.add_header("route", route);
    ack.add_header("content-length", "0");
    dialog.ack = ack.serialize();
    dialog.ack_cseq = dialog.local_cseq;
    (void)co_await transport_send(core, core->server, *dialog.ack);  // a repeated 2xx gets it again

    if (hang_up_wanted) {
      co_await bye_and_wait(core, dialog);
      end_outgoing(*core, call_id, "Cancelled", std::nullopt);
      co_return Result<void>{};
    }
    auto target_media = co_await remote_media(response.body, core->config.codecs);
    if (!target_media || !*target_media) {
      co_await bye_and_wait(core, dialog);
      end_outgoing(*core, call_id, "No common codec", 488);
      co_return Result<void>{};
    }
    const MediaTarget& m = **target_media;
    std::unique_ptr<media::MediaSession> media;
    if (early && early->codec == m.codec && early->payload_type == m.payload_type) {
      media = std::move(early);
      media->set_remote(m.remote);
    } else {
      // One receiver per socket: the early session ends before the new one starts.
      if (early) {
        co_await early->stop();
        early.reset();
      }
      media = co_await start_media(
          core, *socket, core->media_params(m.remote, m.codec, m.payload_type, m.telephone_event, request_uri));
    }
    const std::string remote = sip::message::addr_uri(dialog.remote);
    CallSlot displaced = core->call_slot.with([&](CallSlot& s) {
      return s.replace(CallSlot::Active{std::move(media), std::move(dialog)});
    });
    early.reset();
    core->log("[CALL] connected " + remote);
    core->emit(UaEvent{UaEvent::Call{CallState{CallState::Connected{remote}}}});
    if (!displaced.get<CallSlot::Outgoing>()) co_await release_displaced(ua, std::move(displaced));
    // A hang-up that came after the flag was read above found the slot
    // still dialling: end the call now rather than lose the hang-up.
    if (cancel->load()) {
      if (auto active = ua.take_active_if(call_id)) co_await end_active_call(ua, std::move(*active), "Hung up");
    }
    co_return Result<void>{};
  }
}

}  // namespace zp::ua
