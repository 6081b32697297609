// Client transactions against a scripted server: the retransmission
// schedule of an INVITE, the end of its timers after a provisional
// response, and the TCP transport's single send.
#include "support/scripted_tcp_peer.h"
#include "support/scripted_udp_peer.h"
#include "ua/client_tx.h"
#include "ua/request.h"
#include "ua/ua_runner_fixture.h"

#include <gtest/gtest.h>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using test::loopback_config;
using test::UaRunner;
using zp::test::ScriptedTcpPeer;
using zp::test::ScriptedUdpPeer;

SipMessage invite_for(Core& core) {
  SipMessage m = core.new_request(Method::Invite, "sip:bob@test.local", "<sip:alice@test.local>;tag=a",
                                  "<sip:bob@test.local>", "c1", 1);
  m.add_header("content-length", "0");
  return m;
}

asio::awaitable<Result<SipMessage>> send_and_wait(std::shared_ptr<Core> core, SipMessage request) {
  auto tx = co_await ClientTx::start(core, request);
  if (!tx) co_return std::unexpected(std::move(tx.error()));
  co_return co_await tx->final_response();
}

TEST(ClientTxScripted, UnansweredInviteIsSentSevenTimesThenTimesOut) {
  ScriptedUdpPeer server;
  UaRunner ua;
  const double scale = 0.2;
  ASSERT_TRUE(ua.start(loopback_config(server.port()), StartOptions{scale}));
  auto r = ua.run(send_and_wait(ua.core(), invite_for(*ua.core())));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "timeout");
  const auto got = server.received();
  // Sends at 0, 0.5, 1.5, 3.5, 7.5, 15.5, 31.5 (scaled): the interval of an
  // INVITE keeps doubling. A loaded machine may push the last past the end.
  ASSERT_GE(got.size(), 6u);
  ASSERT_LE(got.size(), 7u);
  for (std::size_t i = 1; i < got.size(); ++i) {
    const double gap = std::chrono::duration<double>(got[i].at - got[i - 1].at).count() / scale;
    const double expected = 0.5 * double(1u << (i - 1));
    EXPECT_GE(gap, expected - 0.15) << i;  // a send delivered late shortens the next gap (30 ms real)
    EXPECT_LE(gap, expected + 0.75) << i;
  }
}

TEST(ClientTxScripted, ProvisionalResponseStopsAnInvitesTimers) {
  ScriptedUdpPeer server;
  server.set_handler([](ScriptedUdpPeer& p, const zp::test::UdpDatagram& d) {
    auto m = SipMessage::parse(d.bytes);
    if (m && m->start.request()) p.reply(build_response(*m, 100, "Trying", std::nullopt, {}, std::nullopt).serialize());
  });
  UaRunner ua;
  ASSERT_TRUE(ua.start(loopback_config(server.port()), StartOptions{0.05}));
  auto core = ua.core();
  auto outcome = ua.run([](std::shared_ptr<Core> core, SipMessage invite) -> asio::awaitable<std::string> {
    auto tx = co_await ClientTx::start(core, invite);
    if (!tx) co_return "start failed";
    auto first = co_await tx->next_response();
    if (!first || first->start.response()->code != 100) co_return "no 100";
    // Well past the whole transaction time-out (1.6 s scaled): nothing more
    // is sent and the wait does not end by itself.
    tx->set_deadline(std::chrono::steady_clock::now() + 3s);
    auto next = co_await tx->next_response();
    co_return next ? "response" : next.error().to_string();
  }(core, invite_for(*core)));
  EXPECT_EQ(outcome, "timeout");  // only the deadline the test set ended it
  EXPECT_EQ(server.received_count(), 1u);
}

// Over TCP a request goes out once, and no STUN query is written into the
// SIP stream (the public address comes from the Via's received/rport).
TEST(ClientTxScripted, TcpSendsOnceAndAsksNoStun) {
  ScriptedTcpPeer server;
  ScriptedUdpPeer stun;
  UaRunner ua;
  UaConfig config = loopback_config(server.port());
  config.transport = TransportSetting::Tcp;
  config.stun_server = "127.0.0.1:" + std::to_string(stun.port());
  ASSERT_TRUE(ua.start(config, StartOptions{0.05}));
  EXPECT_EQ(stun.received_count(), 0u);
  ASSERT_TRUE(server.wait_connections(1, 2s));
  auto r = ua.run(send_and_wait(ua.core(), invite_for(*ua.core())));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "timeout");
  std::size_t invites = 0;
  while (auto m = server.next_sip_message(0, 100ms)) invites += m->starts_with("INVITE ");
  EXPECT_EQ(invites, 1u);
  EXPECT_EQ(server.stream(0).find("\x21\x12\xA4\x42"), std::string::npos);  // no STUN cookie on the stream
}

}  // namespace
}  // namespace zp::ua
