// The answering side of INVITE transactions: recognising a copy of an
// INVITE that is already being handled, and final responses that are
// remembered for the INVITE's copies and, over UDP, repeated until the
// caller acknowledges them (RFC 3261 section 17.2.1).
#pragma once

#include "ua/core.h"
#include "ua/request.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace zp::ua {

// An INVITE being handled, from its arrival until its call is stored or its
// final response remembered. A copy that the caller resends meanwhile (its
// Timer A does not wait for our STUN query or DNS lookup) is absorbed.
class InviteInProgress {
 public:
  // Enters a newly arrived INVITE. None when it is a copy of one in
  // progress; the copy has then been answered with the provisional response
  // sent so far, if any.
  static asio::awaitable<std::optional<InviteInProgress>> enter(std::shared_ptr<Core> core, const SipMessage& invite,
                                                                 Endpoint source);

  InviteInProgress(InviteInProgress&& other) noexcept;
  InviteInProgress& operator=(InviteInProgress&&) = delete;
  // Leaves the table: by then the call is stored or its answer remembered.
  ~InviteInProgress();

  // The provisional response a copy gets from now on.
  void set_provisional(std::string bytes);

 private:
  InviteInProgress(std::shared_ptr<Core> core, std::string key) : core_(std::move(core)), key_(std::move(key)) {}
  std::shared_ptr<Core> core_;
  std::string key_;  // empty once moved from
};

// Sends a final response of 300 or more to an INVITE and remembers it;
// over UDP it goes again from 500 ms on, the gap doubling up to 4 s, until
// the ACK comes or 32 s have passed.
asio::awaitable<void> send_final(std::shared_ptr<Core> core, Endpoint to, const SipMessage& invite,
                                 std::uint16_t code, std::string reason, std::string to_tag, HeaderList extra = {});

// Sends a response again on that schedule until the task is aborted (its
// ACK came); returns once 32 s have passed without an ACK, or when the user
// agent is gone.
asio::awaitable<void> repeat_until_acked(std::weak_ptr<Core> core, std::string bytes, Endpoint to);

// A copy of an INVITE we gave a final answer (its server_transaction is
// `transaction`): that answer goes again, to where it went first. False
// when the INVITE is no such copy.
asio::awaitable<bool> answer_again(std::shared_ptr<Core> core, std::string transaction);

// An ACK for a remembered final response (in its INVITE's transaction):
// stop repeating it.
void final_acknowledged(Core& core, const SipMessage& ack);

}  // namespace zp::ua
