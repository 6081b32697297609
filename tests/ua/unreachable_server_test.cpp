// A server whose SIP port is closed answers every datagram with an ICMP port
// unreachable: registration and calls fail at once instead of after 32 s of
// retransmissions, and the receive loop goes on. A server or STUN server
// address whose port is no port is refused before anything is looked up.
#include "support/ports.h"
#include "support/scripted_udp_peer.h"
#include "ua/request.h"
#include "ua/ua_runner_fixture.h"
#include "util/text.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using sip::message::SipMessage;
using test::loopback_config;
using test::UaRunner;
using zp::test::ScriptedUdpPeer;
using zp::test::UdpDatagram;
using Clock = std::chrono::steady_clock;

std::string fail_text(const RegState& s) {
  const auto* f = s.get<RegState::Failed>();
  return f ? f->text : "(not failed)";
}

std::string refused(std::uint16_t port) {
  return fmt::format("server unreachable: 127.0.0.1:{}: Connection refused", port);
}

TEST(UnreachableServer, RegistrationFailsAtOnceAndTheReceiveLoopGoesOn) {
  const std::uint16_t port = zp::test::free_port();  // nothing listens there
  UaRunner ua;
  ASSERT_TRUE(ua.start(loopback_config(port)));
  const auto started = Clock::now();
  EXPECT_EQ(fail_text(ua.register_account(40s)), refused(port));
  EXPECT_LT(Clock::now() - started, 10s);  // not the 32 s of a silent server
  EXPECT_TRUE(ua.wait_log("[ERR] registration failed: " + refused(port), 1s));

  // The server comes up on that port: its answer reaches the transaction
  // through the same receive loop.
  ScriptedUdpPeer server(port);
  server.set_handler([](ScriptedUdpPeer& p, const UdpDatagram& d) {
    const auto request = SipMessage::parse(d.bytes);
    if (request && request->start.request())
      p.reply(build_response(*request, 200, "OK", "srv", {{"expires", "60"}}, std::nullopt).serialize());
  });
  const std::size_t before = ua.events().size();
  ua.run(ua.ua().register_account());
  const auto outcome = ua.wait_event(
      [](const UaEvent& e) {
        const auto* r = e.get<UaEvent::Registration>();
        return r && (r->state.get<RegState::Registered>() || r->state.get<RegState::Failed>());
      },
      10s, before);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->get<UaEvent::Registration>()->state.get<RegState::Registered>()) << ::testing::PrintToString(ua.log_lines());
}

TEST(UnreachableServer, ACallEndsAtOnceAsTheServersFailure) {
  const std::uint16_t port = zp::test::free_port();
  UaRunner ua;
  ASSERT_TRUE(ua.start(loopback_config(port)));
  const auto started = Clock::now();
  auto dialled = ua.run(ua.ua().dial("bob"));
  ASSERT_TRUE(dialled) << dialled.error().to_string();
  EXPECT_LT(Clock::now() - started, 10s);
  const auto ended = ua.wait_event([](const UaEvent& e) {
    const auto* c = e.get<UaEvent::Call>();
    return c && c->state.get<CallState::Ended>();
  }, 1s);
  ASSERT_TRUE(ended);
  const auto& end = *ended->get<UaEvent::Call>()->state.get<CallState::Ended>();
  EXPECT_EQ(end.reason, "Server unreachable");
  EXPECT_EQ(end.code, 503);
  // Free again for the next call.
  EXPECT_TRUE(ua.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Idle>() != nullptr; }));
}

TEST(ServerAddress, APortThatIsNoPortIsRefused) {
  ScriptedUdpPeer server;
  const std::string live = fmt::format("127.0.0.1:{}", server.port());
  struct Case {
    std::string server;
    bool refused;
  } cases[] = {
      {"127.0.0.1:99999", true},
      {"127.0.0.1:0", true},
      {"127.0.0.1:", true},
      {"127.0.0.1:50x0", true},
      {"[127.0.0.1]:70000", true},
      {" 127.0.0.1:65536 ", true},
      {live, false},
      {fmt::format("[127.0.0.1]:{}", server.port()), false},
      {"127.0.0.1", false},  // the default port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    UaRunner ua;
    UaConfig config = loopback_config(server.port());
    config.server = c.server;
    auto r = ua.start(config);
    if (c.refused) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), "invalid port in server address " + std::string(text::trim(c.server)));
    } else {
      EXPECT_TRUE(r) << r.error().to_string();
      ua.stop();
    }
  }
}

// The STUN server's address is checked the same way: a wrong port would
// otherwise leave STUN off without a word.
TEST(ServerAddress, AStunPortThatIsNoPortIsRefused) {
  ScriptedUdpPeer server;
  ScriptedUdpPeer stun;  // silent: a STUN server in use says it did not answer
  struct Case {
    std::string stun;
    bool refused;
  } cases[] = {
      {"127.0.0.1:99999", true},
      {"127.0.0.1:0", true},
      {"127.0.0.1:", true},
      {"stun.example.org:34x78", true},
      {"[127.0.0.1]:70000", true},
      {" 127.0.0.1:65536 ", true},
      {fmt::format("127.0.0.1:{}", stun.port()), false},
      {fmt::format(" [127.0.0.1]:{} ", stun.port()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stun);
    UaRunner ua;
    UaConfig config = loopback_config(server.port());
    config.stun_server = c.stun;
    auto r = ua.start(config, StartOptions{0.1});
    if (c.refused) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), "invalid port in STUN server address " + std::string(text::trim(c.stun)));
    } else {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_TRUE(ua.wait_log("[ERR] STUN server did not answer", 5s));
      ua.stop();
    }
  }
}

}  // namespace
}  // namespace zp::ua
