// Client transactions: one request of ours to the server and its responses,
// retransmitted over UDP on a doubling timer until a response comes or 32 s
// pass. Entered in Core's transaction table under "{branch}|{METHOD}" for
// the life of the object.
#pragma once

#include "ua/core.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zp::ua {

class ClientTx {
 public:
  // Enters the transaction and sends the request once.
  [[nodiscard]] static asio::awaitable<Result<ClientTx>> start(std::shared_ptr<Core> core, const SipMessage& request);

  ClientTx(ClientTx&& other) noexcept;
  ClientTx& operator=(ClientTx&&) = delete;
  ~ClientTx();

  // The next response, provisional or final; "timeout", "transaction
  // closed", kUnreachable, kInterrupted after interrupt(), or kStopped once
  // the user agent's transactions were ended.
  [[nodiscard]] asio::awaitable<Result<SipMessage>> next_response();
  // The first final response (status 200 or more).
  [[nodiscard]] asio::awaitable<Result<SipMessage>> final_response();

  const std::string& key() const { return key_; }
  // When the transaction gives up by its own limit (Timer B or F: 64*T1
  // after the request went out), whatever deadline is set later.
  std::chrono::steady_clock::time_point time_limit() const { return time_limit_; }

  // A sender whose empty message ends the current (or next) wait of
  // next_response with kInterrupted; a response already queued comes first.
  util::AsyncSender<TxMessage> interrupter() const { return interrupter_; }
  // Ends the transaction at `deadline` with "timeout", in place of its own
  // limit; a provisional response to an INVITE, before or after, keeps it.
  void set_deadline(std::chrono::steady_clock::time_point deadline) {
    deadline_ = deadline;
    deadline_set_ = true;
  }
  // After a provisional response to an INVITE, give up this long later
  // (a re-INVITE must not wait forever); none waits without limit.
  void set_provisional_limit(std::chrono::steady_clock::duration limit) { provisional_limit_ = limit; }

 private:
  using Clock = std::chrono::steady_clock;
  ClientTx(std::shared_ptr<Core> core, std::string key, std::string request_bytes,
           util::AsyncSender<TxMessage> interrupter, util::AsyncReceiver<TxMessage> responses, bool is_invite);

  std::shared_ptr<Core> core_;
  std::string key_;  // empty once moved from
  std::string request_bytes_;
  Clock::duration interval_;
  std::optional<Clock::time_point> next_retransmit_;
  std::optional<Clock::time_point> deadline_;
  Clock::time_point time_limit_;
  util::AsyncSender<TxMessage> interrupter_;  // kept apart from the table's sender
  util::AsyncReceiver<TxMessage> responses_;
  bool is_invite_;
  std::optional<Clock::duration> provisional_limit_;
  bool deadline_set_ = false;
};

inline constexpr std::string_view kInterrupted = "interrupted";
// What a transaction ends with at its deadline.
inline constexpr std::string_view kTimedOut = "timeout";
// What a transaction ends with when the server's host says the request
// cannot be delivered (an ICMP port, host or network unreachable): at once,
// rather than after 32 s of retransmissions.
inline constexpr std::string_view kUnreachable = "server unreachable";
inline bool unreachable(const Error& e) { return e.message() == kUnreachable; }
// What every transaction of a stopped user agent ends with.
inline constexpr std::string_view kStopped = "user agent stopped";
inline bool stopped(const Error& e) { return e.message() == kStopped; }
// What a request whose transaction ended without a final answer fails
// with: the server's unreachability or the user agent's stop as reported,
// else "408 No response".
Error without_answer(Error transaction_error);

// A request of the INVITE's own transaction (its ACK for a failure, its
// CANCEL): the INVITE's request URI, Via, From, Call-ID and CSeq number with
// `method`, and `to`; no other header.
SipMessage same_transaction_request(const SipMessage& invite, Method method, std::string_view to);

// The ACK of a final response of 300 or more to an INVITE (same branch).
asio::awaitable<void> send_ack(std::shared_ptr<Core> core, const SipMessage& invite, const SipMessage& response);

// Sends that ACK and keeps the INVITE's transaction while the response may
// come again (RFC 3261 Timer D: 32 s over UDP, none over TCP), so that each
// repeat, sent because an ACK was lost, gets the ACK again.
asio::awaitable<void> acknowledge_refusal(std::shared_ptr<Core> core, ClientTx tx, SipMessage invite,
                                          const SipMessage& response);

// An in-dialog request, its digest challenges answered as DigestAnswer
// allows, acknowledged when it is an INVITE; returns the final response.
[[nodiscard]] asio::awaitable<Result<SipMessage>> send_request_with_auth(std::shared_ptr<Core> core,
                                                                        SipMessage request);

// The transaction key: "{branch}|{METHOD}".
std::string transaction_key(std::string_view branch, Method method);

}  // namespace zp::ua
