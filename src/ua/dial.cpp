// Placing a call: the INVITE with our offer, ringing and early media,
// digest challenges, cancel on hang-up, and on a 2xx the ACK, the dialog
// and the media.
#include "sdp/sdp.h"
#include "sip/uri.h"
#include "ua/auth.h"
#include "ua/calls.h"
#include "ua/client_tx.h"
#include "ua/media_addr.h"
#include "ua/request.h"
#include "ua/transport.h"

#include <fmt/format.h>

#include <map>
#include <variant>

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

// The ACK of an answer: a request of its dialog on a branch of its own.
std::string answer_ack(const Core& core, const Dialog& dialog) {
  SipMessage ack =
      core.new_request(Method::Ack, dialog.remote_target, dialog.local, dialog.remote, dialog.call_id, dialog.local_cseq);
  for (const auto& route : dialog.route_set) ack.add_header("route", route);
  ack.add_header("content-length", "0");
  return ack.serialize();
}

asio::awaitable<void> bye_task(std::shared_ptr<Core> core, Dialog dialog) { co_await bye_and_wait(core, dialog); }

// The user was told of the end of a call we cancelled, but its INVITE may
// still be answered: the CANCEL crossed the answer, or a proxy passes on
// the final response long after. Until `until` a refusal gets its ACK (and
// its repeats theirs); each answer, one per phone the call was forked to,
// its ACK and a BYE, and a repeat of it the same ACK again.
asio::awaitable<void> settle_cancelled(std::shared_ptr<Core> core, ClientTx tx, SipMessage invite,
                                       std::optional<SipMessage> next, std::chrono::steady_clock::time_point until) {
  tx.set_deadline(until);
  std::map<std::string, std::string> acks;  // by the answer's To tag
  for (;;) {
    if (!next) {
      auto response = co_await tx.next_response();
      if (!response) {
        if (response.error().message() == kInterrupted) continue;
        co_return;
      }
      next = std::move(*response);
    }
    const SipMessage response = std::move(*next);
    next.reset();
    const std::uint16_t code = response.start.response()->code;
    if (code < 200) continue;
    if (code >= 300) {
      co_await acknowledge_refusal(core, std::move(tx), std::move(invite), response);
      co_return;
    }
    const auto to = response.header("to");
    auto [ack, fresh] = acks.try_emplace(to ? sip::message::param(*to, "tag").value_or("") : "");
    std::optional<Dialog> dialog;
    if (fresh) {
      dialog = make_dialog(DialogRole::Caller, invite, response, invite.body);
      ack->second = answer_ack(*core, *dialog);
    }
    (void)co_await transport_send(core, core->server, ack->second);  // a repeat of the answer gets it again
    if (dialog) util::spawn_detached(core->executor, bye_task(core, std::move(*dialog)));
  }
}

SipMessage build_cancel(const SipMessage& invite) {
  SipMessage c = same_transaction_request(invite, Method::Cancel, invite.header("to").value_or(""));
  c.add_header("user-agent", kUserAgent);
  c.add_header("content-length", "0");
  return c;
}

// The CANCEL's own transaction lives on in a task of its own.
asio::awaitable<void> send_cancel(std::shared_ptr<Core> core, const SipMessage& invite) {
  if (auto cancel_tx = co_await ClientTx::start(core, build_cancel(invite)))
    util::spawn_detached(core->executor, await_cancel_task(std::move(*cancel_tx)));
}

// A call the user hung up on before any provisional response, once the user
// was told it ended. RFC 3261 section 9.1 lets its CANCEL go only after a
// provisional response, lest it overtake the INVITE: the INVITE goes on
// (resent until answered) and the first provisional response sends the
// CANCEL; a final one is settled as any that comes after a CANCEL. With no
// answer at all the transaction ends at Timer B, and nothing is cancelled.
asio::awaitable<void> cancel_once_answered(std::shared_ptr<Core> core, ClientTx tx, SipMessage invite) {
  tx.set_deadline(tx.time_limit());
  for (;;) {
    auto response = co_await tx.next_response();
    if (!response) {
      if (response.error().message() == kInterrupted) continue;
      co_return;
    }
    std::optional<SipMessage> final_response;
    if (response->start.response()->code < 200)
      co_await send_cancel(core, invite);
    else
      final_response = std::move(*response);
    const auto until = std::chrono::steady_clock::now() + core->scaled(32s);
    co_await settle_cancelled(core, std::move(tx), std::move(invite), std::move(final_response), until);
    co_return;
  }
}

// How one INVITE transaction ended: its final response, or the call's end
// (reason and code) without one.
struct CallEnd {
  std::string reason;
  std::optional<std::uint16_t> code;
};
using InviteOutcome = std::variant<SipMessage, CallEnd>;

// One outgoing call from the offer to its outcome. Each step is a member;
// run() strings them together.
class Dialling {
 public:
  Dialling(Ua ua, std::string call_id, util::Notify wake, std::shared_ptr<std::atomic<bool>> cancel)
      : ua_(std::move(ua)),
        core_(ua_.core),
        call_id_(std::move(call_id)),
        wake_(std::move(wake)),
        cancel_(std::move(cancel)),
        digest_(core_->config),
        told_(core_->call_slot.with([&](CallSlot& s) {
          const auto* out = s.get<CallSlot::Outgoing>();
          return out && out->call_id == call_id_ ? out->told : util::Notify();
        })) {}

  asio::awaitable<Result<void>> run(std::string target);

 private:
  // Binds the RTP socket, learns its public address and writes the offer.
  asio::awaitable<Result<void>> prepare_offer(const std::string& target);
  SipMessage build_invite() const;
  // Sends the INVITE and follows it to its final response: ringing and
  // progress reports, early media, and the CANCEL when hang-up is wanted.
  asio::awaitable<InviteOutcome> follow_invite(const SipMessage& invite);
  // A provisional response: reported once per kind, its SDP starts media.
  asio::awaitable<void> on_provisional(const SipMessage& response);
  // A final response of 300 or more, acknowledged. True when the INVITE
  // goes out again with credentials; otherwise the call has ended.
  Result<bool> on_failure(const SipMessage& response);
  // A 2xx: ACK, dialog, media, and the call in the slot.
  asio::awaitable<void> establish(const SipMessage& invite, const SipMessage& response);
  asio::awaitable<std::unique_ptr<media::MediaSession>> media_for(const MediaTarget& m);

  void end(std::string reason, std::optional<std::uint16_t> code) {
    end_outgoing(*core_, call_id_, std::move(reason), code);
    told_.notify_one();
  }

  Ua ua_;
  std::shared_ptr<Core> core_;
  const std::string call_id_;
  util::Notify wake_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  DigestAnswer digest_;
  util::Notify told_;  // the slot's: whoever stops the user agent waits on it

  std::string request_uri_;
  std::string from_, to_;
  std::shared_ptr<UdpSocket> socket_;
  std::string offer_;
  std::uint32_t cseq_ = 0;
  std::optional<DigestAnswer::Credentials> credentials_;
  std::uint16_t last_provisional_ = 0;
  std::unique_ptr<media::MediaSession> early_;
  bool hung_up_ = false;  // seen by the wait for the outcome
  bool cancel_sent_ = false;
  InterruptCell interrupt_cell_ = std::make_shared<util::Guarded<util::AsyncSender<TxMessage>>>();
  util::Task forwarder_;
};

asio::awaitable<Result<void>> Dialling::prepare_offer(const std::string& target) {
  auto uri = sip::uri::SipUri::parse(target);
  if (!uri) co_return std::unexpected(std::move(uri.error()));
  request_uri_ = uri->to_string();
  from_ = core_->local_name_addr() + ";tag=" + sip::message::rand_tag(8);
  to_ = "<" + request_uri_ + ">";
  auto socket = co_await bind_rtp_socket(core_);
  if (!socket) co_return std::unexpected(std::move(socket.error()));
  socket_ = std::move(*socket);
  const Endpoint mapped = co_await stun_map_rtp(core_, socket_);
  offer_ = sdp::Sdp::audio_offer(mapped.port(), mapped.address().to_string(), core_->config.codecs).to_string();
  cseq_ = core_->cseq_counter.fetch_add(1) + 1;
  co_return Result<void>{};
}

SipMessage Dialling::build_invite() const {
  SipMessage invite = core_->new_request(Method::Invite, request_uri_, from_, to_, call_id_, cseq_);
  invite.add_header("contact", core_->contact());
  invite.add_header("allow", kAllow);
  if (credentials_) invite.add_header(credentials_->header, credentials_->value);
  invite.add_header("content-type", kSdpType);
  invite.add_header("content-length", std::to_string(offer_.size()));
  invite.body = offer_;
  return invite;
}

asio::awaitable<void> Dialling::on_provisional(const SipMessage& response) {
  const std::uint16_t code = response.start.response()->code;
  if ((code == 180 || code == 183) && code != last_provisional_ && !hung_up_) {
    last_provisional_ = code;
    if (code == 180)
      core_->emit(UaEvent{UaEvent::Call{CallState{CallState::Ringing{}}}});
    else
      core_->emit(UaEvent{UaEvent::Call{CallState{CallState::Progress{}}}});
  }
  if (early_ || response.body.empty()) co_return;
  auto target = co_await remote_media(response.body, core_->config.codecs);
  if (target && *target) early_ = co_await media_for(**target);
}

asio::awaitable<InviteOutcome> Dialling::follow_invite(const SipMessage& invite) {
  auto started = co_await ClientTx::start(core_, invite);
  if (!started) co_return CallEnd{started.error().to_string(), std::nullopt};
  ClientTx tx = std::move(*started);
  interrupt_cell_->set(tx.interrupter());
  if (!forwarder_.valid()) forwarder_ = util::spawn(core_->executor, forward_wake(wake_, interrupt_cell_));
  bool provisional = false;
  std::chrono::steady_clock::time_point cancelled_at{};
  std::chrono::steady_clock::time_point wait_until{};  // the user's wait for the end of a hung-up call
  for (;;) {
    if (!hung_up_ && cancel_->load()) {
      hung_up_ = true;
      wait_until = std::chrono::steady_clock::now() + core_->scaled(5s);
    }
    // The user waits for the end no longer than 5 s, and before any
    // provisional response the INVITE is never resent past its Timer B
    // (RFC 3261 section 17.1.1.2), which no longer applies after one.
    if (hung_up_) tx.set_deadline(provisional ? wait_until : std::min(wait_until, tx.time_limit()));
    if (hung_up_ && provisional && !cancel_sent_) {
      cancel_sent_ = true;
      co_await send_cancel(core_, invite);
      told_.notify_one();
      cancelled_at = std::chrono::steady_clock::now();
    }
    auto response = co_await tx.next_response();
    if (!response) {
      if (response.error().message() == kInterrupted) continue;  // the flag check above acts on it
      if (hung_up_) {
        // The user does not wait longer; the INVITE is still listened to:
        // after a CANCEL for as long as RFC 3261 gives a cancelled one
        // (64*T1), before one until its first answer or Timer B.
        if (response.error().message() == kTimedOut) {
          if (cancel_sent_)
            util::spawn_detached(core_->executor, settle_cancelled(core_, std::move(tx), invite, std::nullopt,
                                                                   cancelled_at + core_->scaled(32s)));
          else
            util::spawn_detached(core_->executor, cancel_once_answered(core_, std::move(tx), invite));
        }
        co_return CallEnd{"Cancelled", std::nullopt};
      }
      // A transport failure counts as a 503 from the server.
      if (unreachable(response.error())) co_return CallEnd{"Server unreachable", 503};
      co_return CallEnd{"No response", 408};
    }
    const std::uint16_t code = response->start.response()->code;
    if (code < 200) {
      provisional = true;
      co_await on_provisional(*response);
      continue;
    }
    // A refusal that overtook the hang-up's wake-up is the hang-up's too; an
    // answer that did is ended by establish().
    if (hung_up_ || (code >= 300 && cancel_->load())) {
      const auto since = cancel_sent_ ? cancelled_at : std::chrono::steady_clock::now();
      util::spawn_detached(core_->executor, settle_cancelled(core_, std::move(tx), invite, std::move(*response),
                                                             since + core_->scaled(32s)));
      co_return CallEnd{"Cancelled", std::nullopt};
    }
    if (code >= 300) co_await acknowledge_refusal(core_, std::move(tx), invite, *response);
    co_return std::move(*response);
  }
}

Result<bool> Dialling::on_failure(const SipMessage& response) {
  const auto* status = response.start.response();
  if (status->code == 401 || status->code == 407) {
    auto answer = digest_.answer(response, "INVITE", request_uri_, offer_);
    if (answer) {
      credentials_ = std::move(*answer);
      cseq_ = core_->cseq_counter.fetch_add(1) + 1;
      return true;
    }
    switch (answer.error().refusal) {
      case DigestAnswer::Refusal::Rejected: end("Authentication failed", status->code); return false;
      case DigestAnswer::Refusal::BadChallenge: end("Bad challenge", status->code); return false;
      case DigestAnswer::Refusal::CannotAnswer: return std::unexpected(std::move(answer.error().error));
      case DigestAnswer::Refusal::Exhausted: break;  // ends like any other failure
    }
  }
  end(reason_for(status->code, status->reason), status->code);
  return false;
}

asio::awaitable<std::unique_ptr<media::MediaSession>> Dialling::media_for(const MediaTarget& m) {
  co_return co_await start_media(
      core_, socket_, core_->media_params(m.remote, m.codec, m.payload_type, m.telephone_event, request_uri_));
}

asio::awaitable<void> Dialling::establish(const SipMessage& invite, const SipMessage& response) {
  // A hang-up that came before the CANCEL could go out.
  const bool hang_up_wanted = cancel_->load();
  Dialog dialog = make_dialog(DialogRole::Caller, invite, response, offer_);
  dialog.ack = answer_ack(*core_, dialog);
  dialog.ack_cseq = dialog.local_cseq;
  (void)co_await transport_send(core_, core_->server, *dialog.ack);  // a repeated 2xx gets it again

  if (hang_up_wanted) {
    co_await bye_and_wait(core_, dialog, &told_);
    end("Cancelled", std::nullopt);
    co_return;
  }
  auto target = co_await remote_media(response.body, core_->config.codecs);
  if (!target || !*target) {
    co_await bye_and_wait(core_, dialog);
    end("No common codec", 488);
    co_return;
  }
  const MediaTarget& m = **target;
  std::unique_ptr<media::MediaSession> media;
  if (early_ && early_->codec == m.codec && early_->payload_type == m.payload_type) {
    media = std::move(early_);
    media->set_remote(m.remote);
  } else {
    // One receiver per socket: the early session ends before the new one starts.
    if (early_) {
      co_await early_->stop();
      early_.reset();
    }
    media = co_await media_for(m);
  }
  // What the media runs: an early session kept keeps its telephone events.
  dialog.media_format = media ? MediaFormat{media->codec, media->payload_type, media->telephone_event}
                              : MediaFormat{m.codec, m.payload_type, m.telephone_event};
  const std::string remote = sip::message::addr_uri(dialog.remote);
  CallSlot displaced = core_->call_slot.with([&](CallSlot& s) {
    return s.replace(CallSlot::Active{std::move(media), std::move(dialog)});
  });
  core_->log("[CALL] connected " + remote);
  core_->emit(UaEvent{UaEvent::Call{CallState{CallState::Connected{remote}}}});
  if (!displaced.get<CallSlot::Outgoing>()) co_await release_displaced(ua_, std::move(displaced));
  // A hang-up that came after the flag was read above found the slot
  // still dialling: end the call now rather than lose the hang-up.
  if (cancel_->load()) {
    if (auto active = ua_.take_active_if(call_id_)) co_await end_active_call(ua_, std::move(*active), "Hung up");
  }
}

asio::awaitable<Result<void>> Dialling::run(std::string target) {
  if (auto prepared = co_await prepare_offer(target); !prepared) co_return prepared;
  for (;;) {  // one turn per INVITE sent
    const SipMessage invite = build_invite();
    InviteOutcome outcome = co_await follow_invite(invite);
    if (auto* ended = std::get_if<CallEnd>(&outcome)) {
      end(std::move(ended->reason), ended->code);
      co_return Result<void>{};
    }
    const SipMessage& response = std::get<SipMessage>(outcome);
    if (response.start.response()->code >= 300) {
      auto again = on_failure(response);
      if (!again) co_return std::unexpected(std::move(again.error()));
      if (*again) continue;
      co_return Result<void>{};
    }
    forwarder_.abort();
    co_await establish(invite, response);
    co_return Result<void>{};
  }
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
    s.value = CallSlot::Outgoing{call_id, wake, cancel, util::Notify()};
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
  Dialling dialling(std::move(ua), std::move(call_id), std::move(wake), std::move(cancel));
  co_return co_await dialling.run(std::move(target));
}

}  // namespace zp::ua
