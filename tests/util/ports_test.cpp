// Free loopback ports for test peers.
#include "support/ports.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace zp::test {
namespace {

int bind_loopback(int type, std::uint16_t port) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(FreePort, NeverTheSamePortTwiceAndBindableForUdpAndTcp) {
  std::set<std::uint16_t> seen;
  for (int i = 0; i < 50; ++i) {
    const auto port = free_port();
    // insert() reports false in second when the port was handed out before.
    EXPECT_TRUE(seen.insert(port).second) << port;
    EXPECT_GE(port, 10000);
    EXPECT_LT(port, 32768);  // below the ephemeral range
  }
  const auto port = free_port();
  const int udp = bind_loopback(SOCK_DGRAM, port);
  // UDP and TCP have separate port spaces, so both sockets can hold the same number at once.
  const int tcp = bind_loopback(SOCK_STREAM, port);
  EXPECT_GE(udp, 0);
  EXPECT_GE(tcp, 0);
  ::close(udp);
  ::close(tcp);
}

TEST(FreePort, BlocksAreConsecutiveAndFree) {
  const auto first = free_port_block(20);
  // A block starting at 12000 is checked from 12000 to 12019.
  for (std::uint16_t p = first; p < first + 20; ++p) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(port_is_free(p));
  }
}

TEST(FreePort, PortIsFreeSeesUdpAndTcpListeners) {
  const auto port = free_port();
  EXPECT_TRUE(port_is_free(port));
  const int udp = bind_loopback(SOCK_DGRAM, port);
  ASSERT_GE(udp, 0);
  // For UDP a bound socket is enough to occupy the port, as there is no listen step.
  EXPECT_FALSE(port_is_free(port));
  ::close(udp);
  EXPECT_TRUE(port_is_free(port));

  const int tcp = bind_loopback(SOCK_STREAM, port);
  ASSERT_GE(tcp, 0);
  ASSERT_EQ(::listen(tcp, 1), 0);
  EXPECT_FALSE(port_is_free(port));
  // The listener stays open throughout, so the wait must run out and report false.
  EXPECT_FALSE(wait_port_free(port, std::chrono::milliseconds(30)));
  ::close(tcp);
  // The listener never had a connection, so nothing lingers on the port once it is closed.
  EXPECT_TRUE(wait_port_free(port, std::chrono::milliseconds(30)));
}

}  // namespace
}  // namespace zp::test
