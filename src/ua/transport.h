// Moving SIP messages between the user agent and the network: the one way
// out (transport_send), the UDP receive loop, the TCP reader with its
// reconnection, the dispatcher of incoming messages and send_response.
#pragma once

#include "ua/core.h"
#include "ua/request.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <string>

namespace zp::ua {

// Sends one message: a datagram to `to` over UDP, or onto the one TCP
// connection to the server (whatever `to` says) over TCP.
[[nodiscard]] asio::awaitable<Result<std::size_t>> transport_send(std::shared_ptr<Core> core, Endpoint to,
                                                                  std::string bytes);

// What the transport hands on rather than settles itself: requests (and,
// as bytes, what reads like one of a method we do not know or of another
// SIP version), and the return of a lost TCP connection. Each returns at
// once, spawning whatever it starts.
struct Incoming {
  void (*request)(std::shared_ptr<Core> core, SipMessage request, Endpoint source) = nullptr;
  void (*unparsed)(std::shared_ptr<Core> core, std::string bytes, Endpoint source) = nullptr;
  void (*reconnected)(std::shared_ptr<Core> core) = nullptr;
};

asio::awaitable<void> udp_receive_task(std::shared_ptr<Core> core, Incoming incoming);
asio::awaitable<void> tcp_reader_task(std::shared_ptr<Core> core, asio::ip::tcp::socket read_half, Incoming incoming);
// Responses go to their client transaction (or, a repeated 2xx of ours, get
// their ACK again); everything else to `incoming`.
asio::awaitable<void> dispatch_incoming(std::shared_ptr<Core> core, Endpoint source, std::string bytes,
                                        const Incoming& incoming);

// The transport's report that a datagram to the server could not be
// delivered: the client transaction of the request it carried ends at once
// with kUnreachable. The UDP socket calls it (report_unreachable).
void fail_unreachable(Core& core, const util::Unreachable& report);

// Builds, serialises and sends a response; returns its bytes whether or not
// the send succeeded.
asio::awaitable<std::string> send_response(std::shared_ptr<Core> core, Endpoint to, const SipMessage& request,
                                           std::uint16_t code, std::string reason,
                                           std::optional<std::string> to_tag, HeaderList extra,
                                           std::optional<std::string> body);

// A new TCP connection to the server, split into its read side and write
// half, with Nagle's delay off.
struct TcpConnected {
  asio::ip::tcp::socket read;
  TcpWriteHalf write;
  std::optional<Endpoint> local;
};
[[nodiscard]] asio::awaitable<Result<TcpConnected>> tcp_connect(asio::any_io_executor ex, Endpoint server);

// The size of the largest incomplete message the TCP reader keeps waiting for.
inline constexpr std::size_t kMaxTcpPending = 1024 * 1024;

}  // namespace zp::ua
