// A UDP socket shared between one receiving task and any number of senders
// (the SIP socket; a call's RTP socket). Sends go straight to the system as
// non-blocking sendto calls under a small lock, so they never touch the Asio
// object that the receiver owns, and a send after close() fails instead of
// reaching a descriptor number the system has handed out again.
#pragma once

#include "util/error.h"
#include "util/socket_address.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <utility>

namespace zp::util {

asio::ip::udp::endpoint to_endpoint(const SocketAddress& a);
SocketAddress to_socket_address(const asio::ip::udp::endpoint& ep);

// The system's report that a datagram we sent could not be delivered (an
// ICMP destination unreachable or parameter problem): where it was going,
// the error, and the start of the datagram as the report quotes it.
struct Unreachable {
  asio::ip::udp::endpoint destination;
  std::error_code error;
  std::string quoted;
};

class UdpSocket : public std::enable_shared_from_this<UdpSocket> {
 public:
  using Endpoint = asio::ip::udp::endpoint;
  using UnreachableHandler = std::function<void(const Unreachable&)>;

  // Binds a socket of the endpoint's family.
  [[nodiscard]] static Result<std::shared_ptr<UdpSocket>> bind(asio::any_io_executor ex, const Endpoint& local);

  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  // Sends one datagram without waiting; thread-safe.
  [[nodiscard]] Result<std::size_t> send_to(std::span<const std::uint8_t> bytes, const Endpoint& to);
  [[nodiscard]] Result<std::size_t> send_to(std::string_view bytes, const Endpoint& to) {
    return send_to(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), to);
  }

  // Receives one datagram; one receiving task at a time. Errors are values
  // (operation_aborted when cancelled).
  asio::awaitable<std::pair<std::error_code, std::size_t>> receive_from(std::span<std::uint8_t> buffer,
                                                                        Endpoint& from);

  // Like receive_from, but gives asio::error::timed_out at the deadline. The
  // caller runs on a strand (a util::spawn task), which the timer shares.
  asio::awaitable<std::pair<std::error_code, std::size_t>> receive_from_until(
      std::span<std::uint8_t> buffer, Endpoint& from, std::chrono::steady_clock::time_point deadline);

  // The bound address, as the system reported it after binding.
  const Endpoint& local_endpoint() const { return local_; }

  // Closes the socket: later sends fail. Call once the receiving task ended.
  void close();

  // Asks the system for the ICMP errors of this unconnected socket (where it
  // can tell them: Linux) and hands each to `handler`, on whichever thread
  // meets it: the receive that the error ends, or a send. A send that meets
  // an earlier datagram's error is made again, since that error stopped it.
  void report_unreachable(UnreachableHandler handler);

 private:
  UdpSocket(asio::ip::udp::socket socket, Endpoint local);
  bool reports_unreachable();
  // Reads every queued error report and hands the unreachable ones on.
  void take_errors();

  asio::ip::udp::socket socket_;  // receive side: one task at a time
  const Endpoint local_;
  std::mutex send_mu_;
  bool closed_ = false;  // guarded by send_mu_
  std::mutex handler_mu_;
  std::shared_ptr<const UnreachableHandler> unreachable_;  // guarded by handler_mu_
};

}  // namespace zp::util
