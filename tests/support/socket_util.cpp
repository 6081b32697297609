/*
 * Wraps IPv4 sockets for tests that talk to peers on 127.0.0.1. Two functions convert between
 * PeerAddress and the system's address type, and the others open sockets or make a single request
 * and answer over UDP or TCP. The exchanges close their own socket, while a descriptor returned by
 * bind_udp or tcp_connect belongs to the caller.
 */
#include "socket_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zp::test::detail {

std::optional<sockaddr_in> to_sockaddr(const PeerAddress& address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(address.port);
  if (::inet_pton(AF_INET, address.host.c_str(), &sa.sin_addr) != 1) return std::nullopt;
  return sa;
}

PeerAddress from_sockaddr(const sockaddr_in& sa) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  return {text, ntohs(sa.sin_port)};
}

int bind_udp(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A literal address always parses, so the result is dereferenced unchecked, here and in the
  // functions below.
  const auto sa = to_sockaddr({"127.0.0.1", port});
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*sa), sizeof *sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t local_port(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // 0 stands for failure, and is also what a socket not yet bound reports.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

std::optional<std::string> udp_exchange(std::uint16_t port, std::string_view request,
                                        std::chrono::milliseconds timeout) {
  // Port 0 lets the system choose. The socket is not connected, so the answer may come from
  // another port than the one asked.
  const int fd = bind_udp(0);
  if (fd < 0) return std::nullopt;
  const auto to = to_sockaddr({"127.0.0.1", port});
  std::optional<std::string> answer;
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&*to), sizeof *to) ==
      static_cast<ssize_t>(request.size())) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1 && (p.revents & POLLIN)) {
      // Larger than the biggest UDP payload over IPv4, 65507 bytes, so an answer is not cut short.
      std::string buf(65536, '\0');
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      // An empty datagram is an answer too: it gives an empty string, not nullopt.
      if (n >= 0) answer = buf.substr(0, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

int tcp_connect(std::uint16_t port, std::chrono::milliseconds timeout) {
  // Non-blocking, so that poll can limit how long connecting takes.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const auto to = to_sockaddr({"127.0.0.1", port});
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&*to), sizeof *to);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connection also makes the socket writable; SO_ERROR tells it from an established
    // one. On a time-out rc stays non-zero.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1 &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
      rc = 0;
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::optional<std::string> tcp_exchange(std::uint16_t port, std::string_view request,
                                        std::chrono::milliseconds timeout) {
  // One deadline for connecting and reading: if connecting takes 300 of 1000 ms, about 700 remain
  // for the answer.
  const auto until = std::chrono::steady_clock::now() + timeout;
  const int fd = tcp_connect(port, timeout);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> answer;
  // MSG_NOSIGNAL makes a connection closed by the peer an error here instead of a SIGPIPE that
  // would end the test program.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::string got;
    char buf[4096];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // A peer that closes before the blank line leaves the answer empty, whatever had arrived.
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      // The whole text is searched because the blank line may be split between two reads. Bytes
      // received after it are returned as well.
      if (got.find("\r\n\r\n") != std::string::npos) {
        answer = std::move(got);
        break;
      }
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace zp::test::detail
