// Calls through a real proxy (kamailio: digest authentication, record
// routing) with a real phone at the other end (baresip).
#include "support/baresip.h"
#include "support/kamailio.h"
#include "support/wait_until.h"
#include "ua/ua_runner_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using test::UaRunner;
using zp::test::Baresip;
using zp::test::BaresipAnswer;
using zp::test::BaresipOptions;
using zp::test::BaresipTransport;

bool call_state_is(const UaEvent& e, auto pred) {
  const auto* c = e.get<UaEvent::Call>();
  return c && pred(c->state);
}

bool is_connected(const UaEvent& e) {
  return call_state_is(e, [](const CallState& s) { return s.get<CallState::Connected>() != nullptr; });
}
std::optional<CallState::Ended> ended_of(const UaEvent& e) {
  const auto* c = e.get<UaEvent::Call>();
  if (!c) return std::nullopt;
  if (const auto* end = c->state.get<CallState::Ended>()) return *end;
  return std::nullopt;
}
bool is_ended(const UaEvent& e) { return ended_of(e).has_value(); }

class CallsPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kamailio_.start()); }

  // alice (us) registered at kamailio.
  void start_alice(UaConfig config = {}) {
    if (config.server.empty()) config = test::loopback_config(kamailio_.port());
    ASSERT_TRUE(ua_.start(config, StartOptions{}));
    ASSERT_TRUE(ua_.register_account().get<RegState::Registered>());
  }

  // bob (baresip) registered at kamailio.
  void start_bob(BaresipOptions options = {}) {
    options.kamailio_port = kamailio_.port();
    auto started = bob_.start(options);
    ASSERT_TRUE(started) << started.error().to_string();
  }

  // Waits for the end of the call and returns it.
  CallState::Ended wait_end(std::chrono::milliseconds timeout = 10s, std::size_t from = 0) {
    auto e = ua_.wait_event(is_ended, timeout, from);
    return e ? *ended_of(*e) : CallState::Ended{"(no end)", std::nullopt};
  }

  zp::test::Kamailio kamailio_;
  UaRunner ua_;
  Baresip bob_;
};

TEST_F(CallsPeerTest, OutgoingCallAnsweredAndHungUpByUs) {
  start_bob();
  start_alice();
  auto dialed = ua_.run(ua_.ua().dial("bob"));
  ASSERT_TRUE(dialed) << dialed.error().to_string();
  ASSERT_TRUE(ua_.wait_event(is_connected, 10s));
  ASSERT_TRUE(bob_.wait_event("CALL_ESTABLISHED", 5s));
  EXPECT_TRUE(ua_.wait_log("[CALL] connected sip:bob", 1s));
  ua_.run(ua_.ua().hang_up());
  EXPECT_EQ(wait_end(), (CallState::Ended{"Hung up", std::nullopt}));
  EXPECT_TRUE(bob_.wait_event("CALL_CLOSED", 5s));
}

}  // namespace
}  // namespace zp::ua
