// The SIP socket's ICMP reports: a datagram to a closed port comes back as
// an Unreachable naming where it went and quoting it, and the error that the
// system keeps for the socket's next call does not stop a later send to
// someone else.
#include "support/ports.h"
#include "support/scripted_udp_peer.h"
#include "util/udp_socket.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace zp::util {
namespace {

using namespace std::chrono_literals;
using Endpoint = asio::ip::udp::endpoint;

class UnreachableReports : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = UdpSocket::bind(ctx.get_executor(), Endpoint(asio::ip::address_v4::loopback(), 0));
    ASSERT_TRUE(bound) << bound.error().to_string();
    socket = *bound;
    socket->report_unreachable([this](const Unreachable& u) {
      std::lock_guard lk(mu);
      reports.push_back(u);
    });
  }
  void TearDown() override {
    if (socket) socket->close();
  }

  // One receive with a short deadline: it meets an error still held for
  // the socket, if any.
  std::error_code receive_once() {
    auto done = asio::co_spawn(
        ctx,
        [](std::shared_ptr<UdpSocket> s) -> asio::awaitable<std::error_code> {
          std::vector<std::uint8_t> buffer(2048);
          Endpoint from;
          auto [ec, n] = co_await s->receive_from_until(buffer, from, std::chrono::steady_clock::now() + 300ms);
          co_return ec;
        }(socket),
        asio::use_future);
    ctx.restart();
    ctx.run();
    return done.get();
  }

  std::vector<Unreachable> taken() {
    std::lock_guard lk(mu);
    return reports;
  }

  asio::io_context ctx;
  std::shared_ptr<UdpSocket> socket;
  std::mutex mu;
  std::vector<Unreachable> reports;
};

TEST_F(UnreachableReports, ADatagramToAClosedPortIsReportedAndTheNextSendStillGoesOut) {
  const Endpoint closed(asio::ip::address_v4::loopback(), zp::test::free_port());
  const std::string request = "REGISTER sip:test.local SIP/2.0\r\nvia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKx\r\n\r\n";
  ASSERT_TRUE(socket->send_to(request, closed));
  // Over loopback the report is in as soon as the send returns: the system
  // holds its error for whatever the socket does next, here a send to
  // someone else, which the error must not stop.
  zp::test::ScriptedUdpPeer peer;
  auto sent = socket->send_to("hello", Endpoint(asio::ip::address_v4::loopback(), peer.port()));
  ASSERT_TRUE(sent) << sent.error().to_string();
  ASSERT_TRUE(peer.wait_received(1, 10s));
  EXPECT_EQ(peer.received()[0].bytes, "hello");

  // The report, whether the send or a receive met it first.
  (void)receive_once();
  const auto got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].destination, closed);
  EXPECT_EQ(got[0].error, std::error_code(ECONNREFUSED, std::system_category()));
  EXPECT_EQ(got[0].quoted, request);
}

}  // namespace
}  // namespace zp::util
