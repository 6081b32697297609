#include "util/udp_socket.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <cerrno>

namespace zp::util {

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

UdpSocket::UdpSocket(asio::ip::udp::socket socket, Endpoint local) : socket_(std::move(socket)), local_(local) {}

UdpSocket::~UdpSocket() { close(); }

Result<std::size_t> UdpSocket::send_to(std::span<const std::uint8_t> bytes, const Endpoint& to) {
  std::lock_guard lk(send_mu_);
  if (closed_) return fail(std::make_error_code(std::errc::bad_file_descriptor).message());
  const ssize_t n = ::sendto(socket_.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                             to.data(), static_cast<socklen_t>(to.size()));
  if (n < 0) return fail(std::error_code(errno, std::system_category()).message());
  return static_cast<std::size_t>(n);
}

asio::awaitable<std::pair<std::error_code, std::size_t>> UdpSocket::receive_from(std::span<std::uint8_t> buffer,
                                                                                 Endpoint& from) {
  auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(buffer.data(), buffer.size()), from,
                                                      asio::experimental::as_tuple(asio::use_awaitable));
  co_return std::pair{ec, n};
}

asio::awaitable<std::pair<std::error_code, std::size_t>> UdpSocket::receive_from_until(
    std::span<std::uint8_t> buffer, Endpoint& from, std::chrono::steady_clock::time_point deadline) {
  // The timer runs on this coroutine's executor, so its cancel of the
  // receive never races the receive itself.
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  struct Wait {
    bool expired = false;
    bool done = false;  // a late timer must not cancel the next receive
  };
  auto wait = std::make_shared<Wait>();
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
  if (wait->expired && ec == asio::error::operation_aborted)
    co_return std::pair{std::error_code(asio::error::timed_out), std::size_t{0}};
  co_return std::pair{ec, n};
}

void UdpSocket::close() {
  std::lock_guard lk(send_mu_);
  if (closed_) return;
  closed_ = true;
  std::error_code ec;
  socket_.close(ec);
}

}  // namespace zp::util
