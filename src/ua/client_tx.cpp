/*
 * Sends a request, repeats it over UDP until a response or the time limit, and hands the responses
 * to the awaiting caller. ClientTx::start enters the sending end of a channel in the core's
 * transaction table, next_response reads the other end while it runs the retransmission timer, and
 * the destructor removes the entry. send_request_with_auth builds on this: each round is a
 * transaction of its own, and a digest challenge it can answer leads to another round. It also
 * acknowledges the final response to an INVITE, in different ways for success and refusal.
 */
#include "ua/client_tx.h"

#include "ua/auth.h"
#include "ua/request.h"
#include "ua/transport.h"

#include <fmt/format.h>

namespace zp::ua {

namespace {

using namespace std::chrono_literals;

}  // namespace

// The method is part of the key because requests can share a branch: same_transaction_request
// copies the INVITE's Via.
std::string transaction_key(std::string_view branch, Method method) {
  return fmt::format("{}|{}", branch, method.wire_name());
}

ClientTx::ClientTx(std::shared_ptr<Core> core, std::string key, std::string request_bytes,
                   util::AsyncSender<TxMessage> interrupter, util::AsyncReceiver<TxMessage> responses, bool is_invite)
    : core_(std::move(core)),
      key_(std::move(key)),
      request_bytes_(std::move(request_bytes)),
      interval_(core_->scaled(500ms)),
      interrupter_(std::move(interrupter)),
      responses_(std::move(responses)),
      is_invite_(is_invite) {
  const auto now = Clock::now();
  // No retransmission over TCP, only the time limit. Over UDP, unscaled, an unanswered INVITE goes
  // out again at 0.5, 1.5, 3.5, 7.5, 15.5 and 31.5 s and fails at 32 s.
  if (!core_->tcp) next_retransmit_ = now + interval_;
  time_limit_ = now + core_->scaled(32s);
  deadline_ = time_limit_;
}

// The source's key is emptied explicitly, since a moved-from string need not be empty; otherwise
// its destructor would go on to use the core it no longer has.
ClientTx::ClientTx(ClientTx&& o) noexcept
    : core_(std::move(o.core_)),
      key_(std::exchange(o.key_, {})),
      request_bytes_(std::move(o.request_bytes_)),
      interval_(o.interval_),
      next_retransmit_(o.next_retransmit_),
      deadline_(o.deadline_),
      time_limit_(o.time_limit_),
      interrupter_(std::move(o.interrupter_)),
      responses_(std::move(o.responses_)),
      is_invite_(o.is_invite_),
      provisional_limit_(o.provisional_limit_),
      deadline_set_(o.deadline_set_) {}

ClientTx::~ClientTx() {
  if (key_.empty()) return;
  core_->transactions.with([&](auto& table) { table.erase(key_); });
}

asio::awaitable<Result<ClientTx>> ClientTx::start(std::shared_ptr<Core> core, const SipMessage& request) {
  const auto via = request.header("via");
  const auto branch = via ? sip::message::param(*via, "branch") : std::nullopt;
  if (!branch) co_return fail("no branch");
  const auto* line = request.start.request();
  if (!line) co_return fail("not a request");
  std::string key = transaction_key(*branch, line->method);
  std::string bytes = request.serialize();
  auto [tx, rx] = util::async_channel<TxMessage>();
  // Entered before sending, so that a quick response already finds its channel. The stop flag is
  // read under the table's lock, in one step with the insertion.
  const bool entered = core->transactions.with([&](auto& table) {
    if (core->transactions_ended.load()) return false;
    table.insert_or_assign(key, tx);
    return true;
  });
  if (!entered) co_return fail(std::string(kStopped));
  auto sent = co_await transport_send(core, core->server, bytes);
  if (!sent) {
    // No ClientTx exists yet whose destructor would remove the entry.
    core->transactions.with([&](auto& table) { table.erase(key); });
    co_return std::unexpected(std::move(sent.error()));
  }
  co_return ClientTx(core, std::move(key), std::move(bytes), std::move(tx), std::move(rx),
                     line->method == Method::Invite);
}

asio::awaitable<Result<SipMessage>> ClientTx::next_response() {
  for (;;) {
    std::optional<Clock::time_point> wake = next_retransmit_;
    // Wakes at the earlier of retransmission and deadline; with neither set, the wait has no time
    // limit.
    if (!wake || (deadline_ && *deadline_ < *wake)) wake = deadline_;
    std::expected<TxMessage, util::RecvStatus> got = std::unexpected(util::RecvStatus::Closed);
    if (wake) {
      got = co_await responses_.receive_until(*wake);
    } else if (auto m = co_await responses_.receive()) {
      got = std::move(*m);
    }
    if (!got && got.error() == util::RecvStatus::TimedOut) {
      const auto t = Clock::now();
      if (deadline_ && t >= *deadline_) co_return fail(std::string(kTimedOut));
      (void)co_await transport_send(core_, core_->server, request_bytes_);  // the next retransmission recovers
      // Doubles the gap; for anything but an INVITE it stops growing at 4 s, so those go out again
      // at 0.5, 1.5, 3.5, 7.5, 11.5 s and so on.
      interval_ *= 2;
      if (!is_invite_) interval_ = std::min(interval_, core_->scaled(4s));
      next_retransmit_ = t + interval_;
      continue;
    }
    if (!got) co_return fail("transaction closed");
    if (got->failure) co_return std::unexpected(std::move(*got->failure));
    // A message with neither failure nor response only wakes the waiter, for a stop or an
    // interruption; after an interruption the transaction can be awaited again.
    if (!got->response) co_return fail(std::string(core_->transactions_ended.load() ? kStopped : kInterrupted));
    SipMessage& msg = *got->response;
    const auto* status = msg.start.response();
    if (status && status->code >= 200) {
      next_retransmit_.reset();  // answered: the request is not sent again
      co_return std::move(msg);
    }
    if (is_invite_) {
      next_retransmit_.reset();
      // Unless deadline_set_ holds, a provisional response lifts the INVITE's 32 s limit. With
      // provisional_limit_ each one starts the wait afresh: at a limit of 180 s, responses after
      // 10 s and 60 s move the deadline to 190 s and then 240 s.
      if (!deadline_set_) {
        deadline_.reset();
        if (provisional_limit_) deadline_ = Clock::now() + *provisional_limit_;
      }
    } else {
      // The retransmission already scheduled keeps its time; the ones after it follow 4 s apart.
      interval_ = core_->scaled(4s);
    }
    co_return std::move(msg);
  }
}

asio::awaitable<Result<SipMessage>> ClientTx::final_response() {
  for (;;) {
    auto r = co_await next_response();
    if (!r) co_return r;
    const auto* status = r->start.response();
    if (status && status->code >= 200) co_return r;
  }
}

Error without_answer(Error transaction_error) {
  const bool as_is = unreachable(transaction_error) || stopped(transaction_error);
  return as_is ? std::move(transaction_error) : no_response_error();
}

// Builds a request that belongs to the INVITE's own transaction: same Via with its branch, same
// From, Call-ID and CSeq number, so "7 INVITE" gives "7 ACK".
SipMessage same_transaction_request(const SipMessage& invite, Method method, std::string_view to) {
  const auto* line = invite.start.request();
  SipMessage m{sip::message::StartLine{sip::message::StartLine::Request{method, line ? line->uri : ""}}, {}, {}};
  m.add_header("via", invite.header("via").value_or(""));
  m.add_header("max-forwards", kMaxForwards);
  m.add_header("from", invite.header("from").value_or(""));
  m.add_header("to", to);
  m.add_header("call-id", invite.header("call-id").value_or(""));
  m.add_header("cseq", fmt::format("{} {}", invite.cseq_number().value_or(1), method.wire_name()));
  return m;
}

asio::awaitable<void> send_ack(std::shared_ptr<Core> core, const SipMessage& invite, const SipMessage& response) {
  SipMessage ack = same_transaction_request(invite, Method::Ack, response.header("to").value_or(""));
  ack.add_header("content-length", "0");
  (void)co_await transport_send(core, core->server, ack.serialize());  // lost: the 2xx/error comes again
}

namespace {

// Owning tx keeps the table entry alive, so that repeats of the refusal still arrive here and get
// their ACK; the first ACK was sent by acknowledge_refusal.
asio::awaitable<void> ack_repeats(std::shared_ptr<Core> core, ClientTx tx, SipMessage invite) {
  tx.set_deadline(std::chrono::steady_clock::now() + core->scaled(32s));
  for (;;) {
    auto response = co_await tx.next_response();
    if (!response) {
      if (response.error().message() == kInterrupted) continue;
      co_return;  // Timer D is over, or the user agent stopped
    }
    if (response->start.response()->code >= 300) co_await send_ack(core, invite, *response);
  }
}

}  // namespace

asio::awaitable<void> acknowledge_refusal(std::shared_ptr<Core> core, ClientTx tx, SipMessage invite,
                                          const SipMessage& response) {
  co_await send_ack(core, invite, response);
  // Over TCP no repeats are expected, and tx ends with this call.
  if (!core->tcp) util::spawn_detached(core->executor, ack_repeats(core, std::move(tx), std::move(invite)));
}

asio::awaitable<Result<SipMessage>> send_request_with_auth(std::shared_ptr<Core> core, SipMessage request) {
  const auto* line = request.start.request();
  if (!line) co_return fail("not a request");
  const Method method = line->method;
  const std::string uri = line->uri;
  const std::string call_id(request.header("call-id").value_or(""));
  DigestAnswer digest(core->config);

  for (;;) {
    std::optional<Result<SipMessage>> response;
    {
      auto tx = co_await ClientTx::start(core, request);
      if (!tx) co_return std::unexpected(std::move(tx.error()));
      // A re-INVITE answered only provisionally is given up after Timer C.
      if (method == Method::Invite) tx->set_provisional_limit(core->scaled(180s));
      response = co_await tx->final_response();
      if (*response && method == Method::Invite && (*response)->start.response()->code >= 300)
        co_await acknowledge_refusal(core, std::move(*tx), request, **response);
    }  // the transaction ends here, a refused INVITE's when its repeats are over
    if (!*response) co_return std::unexpected(without_answer(std::move(response->error())));
    SipMessage& final_msg = **response;
    const std::uint16_t code = final_msg.start.response()->code;

    if (method == Method::Invite) {
      if (code < 300) {
        // The ACK of a 2xx is a request of its own, not part of the INVITE's transaction as a
        // refusal's is. It takes the To with the peer's tag from the response and keeps the
        // INVITE's CSeq number and routes.
        SipMessage ack = core->new_request(Method::Ack, uri, std::string(request.header("from").value_or("")),
                                           std::string(final_msg.header("to").value_or("")), call_id,
                                           request.cseq_number().value_or(1));
        for (std::string_view route : request.header_values("route")) ack.add_header("route", route);
        ack.add_header("content-length", "0");
        std::string bytes = ack.serialize();
        // A repeat of this 2xx is answered with this ACK, not the first INVITE's.
        const std::uint32_t acked = request.cseq_number().value_or(1);
        core->call_slot.with([&](CallSlot& s) {
          if (auto* a = s.get<CallSlot::Active>(); a && a->dialog.call_id == call_id) {
            a->dialog.ack = bytes;
            a->dialog.ack_cseq = acked;
          }
        });
        (void)co_await transport_send(core, core->server, std::move(bytes));  // the 2xx comes again if lost
      }
    }

    if (code == 401 || code == 407) {
      auto credentials = digest.answer(final_msg, method.wire_name(), uri, request.body);
      if (!credentials) {
        // Refused credentials are the request's answer; a challenge we
        // cannot read is an error.
        const auto refusal = credentials.error().refusal;
        // The caller gets this 401 or 407 as a value, not an error, so it must check the status.
        if (refusal == DigestAnswer::Refusal::Rejected || refusal == DigestAnswer::Refusal::Exhausted)
          co_return std::move(final_msg);
        co_return std::unexpected(std::move(credentials.error().error));
      }
      // The number comes from the dialog of this Call-ID; without one the call is over and nothing
      // is sent again.
      const auto cseq = core->bump_dialog_cseq(call_id);
      if (!cseq) co_return fail("call ended");
      request.set_header("cseq", fmt::format("{} {}", *cseq, method.wire_name()));
      // The first Via gets a new branch, since the next round is a new transaction with a table
      // key of its own.
      for (auto& h : request.headers) {
        if (h.name == "via") {
          h.value = core->via(sip::message::branch());
          break;
        }
      }
      // After a stale nonce the request still carries the previous answer, which would otherwise
      // stand beside the new one.
      strip_auth_headers(request);
      request.add_header(credentials->header, std::move(credentials->value));
      continue;
    }
    co_return std::move(final_msg);
  }
}

}  // namespace zp::ua
