/*
 * Carries datagrams over one bound UDP socket: sends go straight to the system from whichever
 * thread calls, receives are awaited through Asio. Both paths meet in take_errors, which empties
 * the Linux error queue when a call returns an ICMP error and passes the reports to the stored
 * handler. One mutex covers the closed flag and the descriptor used by sends, another the handler;
 * neither is held while waiting for the other. report_unreachable has to come before errors can be
 * reported or an interrupted send repeated.
 */
#include "util/udp_socket.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>
#ifdef __linux__
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#endif

#include <array>
#include <cerrno>
#include <cstring>
#include <expected>
#include <vector>

namespace zp::util {

// An IPv4 address occupies the first four bytes of the array; with v6 unset the other bytes are
// ignored.
asio::ip::udp::endpoint to_endpoint(const SocketAddress& a) {
  if (a.v6) return {asio::ip::address_v6(a.ip), a.port};
  return {asio::ip::address_v4({a.ip[0], a.ip[1], a.ip[2], a.ip[3]}), a.port};
}

SocketAddress to_socket_address(const asio::ip::udp::endpoint& ep) {
  SocketAddress a;
  a.port = ep.port();
  if (ep.address().is_v6()) {
    a.v6 = true;
    a.ip = ep.address().to_v6().to_bytes();
  } else {
    const auto v4 = ep.address().to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), a.ip.begin());
  }
  return a;
}

// Each step runs only if the one before succeeded, so the message is that of the first failure.
// Reading the address back turns a requested port 0 into the port the system picked.
Result<std::shared_ptr<UdpSocket>> UdpSocket::bind(asio::any_io_executor ex, const Endpoint& local) {
  asio::ip::udp::socket socket(ex);
  std::error_code ec;
  socket.open(local.protocol(), ec);
  if (!ec) socket.bind(local, ec);
  Endpoint bound;
  if (!ec) bound = socket.local_endpoint(ec);
  if (ec) return fail(ec.message());
  return std::shared_ptr<UdpSocket>(new UdpSocket(std::move(socket), bound));
}

namespace {

// The errors a send or receive returns for an ICMP report that came in
// after an earlier datagram (Linux keeps the last one for the next call).
bool icmp_errno(int e) {
  switch (e) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENOPROTOOPT:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

}  // namespace

UdpSocket::UdpSocket(asio::ip::udp::socket socket, Endpoint local) : socket_(std::move(socket)), local_(local) {}

UdpSocket::~UdpSocket() { close(); }

Result<std::size_t> UdpSocket::send_to(std::span<const std::uint8_t> bytes, const Endpoint& to) {
  // The lock lasts for one attempt only: take_errors locks the same non-recursive mutex between
  // the two attempts and would deadlock otherwise.
  const auto send = [&]() -> std::expected<std::size_t, int> {
    std::lock_guard lk(send_mu_);
    if (closed_) return std::unexpected(EBADF);
    const ssize_t n = ::sendto(socket_.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                               to.data(), static_cast<socklen_t>(to.size()));
    if (n < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(n);
  };
  auto sent = send();
  // One repeat at most: a second error goes to the caller. Without a handler the ICMP error is
  // returned at once.
  if (!sent && icmp_errno(sent.error()) && reports_unreachable()) {
    // The error was an earlier datagram's, and it kept this one from going.
    take_errors();
    sent = send();
  }
  if (!sent) return fail(std::error_code(sent.error(), std::system_category()).message());
  return *sent;
}

bool UdpSocket::reports_unreachable() {
  std::lock_guard lk(handler_mu_);
  return unreachable_ != nullptr;
}

void UdpSocket::report_unreachable(UnreachableHandler handler) {
#ifdef __linux__
  if (local_.address().is_v4()) {
    const int on = 1;
    // If the system refuses the option, no handler is stored, so sends are not repeated and
    // take_errors returns early.
    if (::setsockopt(socket_.native_handle(), SOL_IP, IP_RECVERR, &on, sizeof on) != 0) return;
  }
#endif
  std::lock_guard lk(handler_mu_);
  unreachable_ = std::make_shared<const UnreachableHandler>(std::move(handler));
}

void UdpSocket::take_errors() {
#ifdef __linux__
  // The copied pointer keeps this handler alive even if another thread replaces it before the
  // reports are delivered.
  const auto handler = [&] {
    std::lock_guard lk(handler_mu_);
    return unreachable_;
  }();
  if (!handler) return;
  // Reports are gathered first and delivered after the send lock is released, so a handler may
  // itself call send_to or close.
  std::vector<Unreachable> reports;
  {
    // Under the send lock: a closed socket's number may belong to another.
    std::lock_guard lk(send_mu_);
    if (closed_) return;
    for (;;) {
      std::array<char, 2048> quoted;
      std::array<char, 512> control;
      sockaddr_in destination{};
      iovec iov{quoted.data(), quoted.size()};
      // Rebuilt every round, because recvmsg overwrites the name and control lengths.
      msghdr msg{};
      msg.msg_name = &destination;
      msg.msg_namelen = sizeof destination;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control.data();
      msg.msg_controllen = control.size();
      const ssize_t n = ::recvmsg(socket_.native_handle(), &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
      if (n < 0) break;  // nothing more queued
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err err;
        std::memcpy(&err, CMSG_DATA(c), sizeof err);
        // Network, host, protocol or port unreachable, or a parameter
        // problem; time exceeded and the like are passing troubles.
        const bool unreachable = err.ee_type == ICMP_DEST_UNREACH && err.ee_code <= ICMP_PORT_UNREACH;
        if (err.ee_origin != SO_EE_ORIGIN_ICMP || !(unreachable || err.ee_type == ICMP_PARAMETERPROB)) continue;
        reports.push_back(Unreachable{
            Endpoint(asio::ip::address_v4(ntohl(destination.sin_addr.s_addr)), ntohs(destination.sin_port)),
            std::error_code(static_cast<int>(err.ee_errno), std::system_category()),
            std::string(quoted.data(), std::min(static_cast<std::size_t>(n), quoted.size()))});
      }
    }
  }
  for (const auto& report : reports) (*handler)(report);
#endif
}

asio::awaitable<std::pair<std::error_code, std::size_t>> UdpSocket::receive_from(std::span<std::uint8_t> buffer,
                                                                                 Endpoint& from) {
  auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(buffer.data(), buffer.size()), from,
                                                      asio::experimental::as_tuple(asio::use_awaitable));
  // The queue is drained, but the error still goes to the caller, who decides whether to receive
  // again.
  if (ec && icmp_errno(ec.value())) take_errors();
  co_return std::pair{ec, n};
}

asio::awaitable<std::pair<std::error_code, std::size_t>> UdpSocket::receive_from_until(
    std::span<std::uint8_t> buffer, Endpoint& from, std::chrono::steady_clock::time_point deadline) {
  // The timer runs on this coroutine's executor, so its cancel of the
  // receive never races the receive itself.
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // Shared with the timer's handler, which can run after this coroutine has finished and its
  // locals are gone.
  struct Wait {
    bool expired = false;
    bool done = false;  // a late timer must not cancel the next receive
  };
  auto wait = std::make_shared<Wait>();
  // Cancelling the timer cannot recall a handler already queued with success, hence the check of
  // done. The weak pointer keeps a pending timer from prolonging the socket's life.
  timer.async_wait([self = weak_from_this(), wait](std::error_code ec) {
    auto socket = self.lock();
    if (ec || !socket || wait->done) return;
    wait->expired = true;
    std::error_code ignored;
    socket->socket_.cancel(ignored);
  });
  auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(buffer.data(), buffer.size()), from,
                                                      asio::experimental::as_tuple(asio::use_awaitable));
  wait->done = true;
  timer.cancel();
  if (ec && icmp_errno(ec.value())) take_errors();
  // Both conditions matter: a datagram that arrived just as the timer fired is still returned, and
  // a cancel from elsewhere stays operation_aborted.
  if (wait->expired && ec == asio::error::operation_aborted)
    co_return std::pair{std::error_code(asio::error::timed_out), std::size_t{0}};
  co_return std::pair{ec, n};
}

// Taking the send lock means no send can be between its closed_ check and sendto while the
// descriptor goes away. A repeated call, such as the destructor's, does nothing.
void UdpSocket::close() {
  std::lock_guard lk(send_mu_);
  if (closed_) return;
  closed_ = true;
  std::error_code ec;
  socket_.close(ec);
}

}  // namespace zp::util
