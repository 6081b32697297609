// The call operations of the user agent that are not methods of Ua: the
// handling of incoming INVITEs, answering, placing, ending and switching
// calls, the media start, and the network watch.
#pragma once

#include "ua/core.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace zp::ua {

// Starts a call's media on its RTP socket; media failures are logged by the
// media side and never reach the caller.
asio::awaitable<std::unique_ptr<media::MediaSession>> start_media(std::shared_ptr<Core> core,
                                                                  std::shared_ptr<UdpSocket> socket,
                                                                  media::MediaParams params);

// Incoming calls.
asio::awaitable<void> handle_invite(SipMessage invite, Endpoint source, std::shared_ptr<Core> core);
// The record of a call that may ring: offer negotiated, RTP socket bound,
// answer prepared and 180 sent. None after the error response was sent.
class InviteInProgress;
asio::awaitable<std::optional<WaitingCall>> accept_offer(const SipMessage& invite, Endpoint source,
                                                         std::shared_ptr<Core> core, InviteInProgress& progress);
// Sends 302 to the target; false (nothing sent) when the target is unusable.
asio::awaitable<bool> redirect_call(Endpoint to, std::shared_ptr<Core> core, const SipMessage& invite,
                                    std::string target, std::optional<std::string> to_tag);
// The timers of a ringing call, which they know by its INVITE's server
// transaction.
asio::awaitable<void> auto_answer_task(std::shared_ptr<Core> core, std::string transaction, std::uint32_t delay_s);
asio::awaitable<void> forward_on_no_answer_task(std::shared_ptr<Core> core, std::string transaction, std::string target,
                                                std::uint32_t seconds);
[[nodiscard]] asio::awaitable<Result<void>> answer_call(std::shared_ptr<Core> core);
// Reports an answered call as connected, once: when its media is attached,
// or, when it ends before that, just before its end.
void report_answered(const Core& core, Dialog& dialog);
// Repeats our 2xx to an INVITE of the call `call_id` until its ACK stops
// the task; without an ACK the call is ended with BYE (RFC 3261 13.3.1.4).
asio::awaitable<void> retransmit_2xx_task(std::weak_ptr<Core> core, std::string call_id, std::string bytes,
                                          Endpoint to);

// Outgoing calls.
[[nodiscard]] asio::awaitable<Result<void>> place_call(Ua ua, std::string call_id, std::string target,
                                                      util::Notify wake, std::shared_ptr<std::atomic<bool>> cancel);

// Ending calls.
asio::awaitable<void> end_active_call(Ua ua, Ua::ActiveCall call, std::string reason);
asio::awaitable<void> switch_to_next_call(Ua ua);
// Answers a call that lost its place in the slot: a ringing call gets 486,
// an established one is ended with BYE, a dialling one is cancelled.
asio::awaitable<void> release_displaced(Ua ua, CallSlot displaced);
Error report_transfer_failure(const Core& core, std::string text);
// Sends a BYE in the dialog and waits for its outcome, whatever it is;
// `sent`, when given, is notified once the BYE is out.
asio::awaitable<void> bye_and_wait(std::shared_ptr<Core> core, Dialog& dialog, util::Notify* sent = nullptr);

// Network change.
// The local address the system routes towards the server.
[[nodiscard]] Result<asio::ip::address> local_ip_towards(const asio::any_io_executor& ex, const Endpoint& server);
asio::awaitable<void> network_watch_task(std::shared_ptr<Core> core);
asio::awaitable<void> handle_network_change(std::shared_ptr<Core> core, asio::ip::address new_ip);

}  // namespace zp::ua
