// A dial the user agent refuses before any call begins (an address that
// does not parse, a call already there) answers the window with a notice,
// and the next dial goes out as usual.
#include "bridge/worker_fixture.h"
#include "support/scripted_udp_peer.h"
#include "support/wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zp::gui::bridge {
namespace {

using namespace std::chrono_literals;
using test::WorkerFixture;
using zp::test::ScriptedUdpPeer;
using CallState = ua::CallState;
using RegState = ua::RegState;

bool is_notice(const GuiEvent& e) { return e.get<GuiEvent::Notice>() != nullptr; }
bool is_dialing(const GuiEvent& e) { return test::is_ua(e, ua::test::call_is<CallState::Dialing>); }

std::vector<std::string> invites(const ScriptedUdpPeer& server) {
  std::vector<std::string> out;
  for (const auto& d : server.received())
    if (d.bytes.starts_with("INVITE ")) out.push_back(d.bytes);
  return out;
}

TEST(DialRefused, EachRefusalIsANoticeAndTheNextDialGoesOut) {
  ScriptedUdpPeer server;  // takes REGISTER and INVITE and never answers
  WorkerFixture w;
  UaConfig config;
  config.server = "127.0.0.1:" + std::to_string(server.port());
  config.username = "alice";
  config.password = "secret";
  config.domain = "test.local";
  config.no_audio = true;
  w.send(UaCommand{UaCommand::Start{config}});
  ASSERT_TRUE(w.wait_event([](const GuiEvent& e) { return test::reg_state(e) == RegState{RegState::Registering{}}; }, 5s));

  struct Case {
    std::string target;
    std::string notice;
  } bad[] = {
      {"sip:1002@", "Dial failed: SIP URI has no host: sip:1002@"},
      {"sip:@", "Dial failed: SIP URI has no host: sip:@"},
      {"1002@", "Dial failed: SIP URI has no host: sip:1002@"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.target);
    const std::size_t from = w.events().size();
    w.send(UaCommand{UaCommand::Dial{c.target}});
    const auto answer = w.wait_event([](const GuiEvent& e) { return is_notice(e) || is_dialing(e); }, 5s, from);
    ASSERT_TRUE(answer) << test::describe(w.events(), from);
    EXPECT_EQ(*answer, GuiEvent{GuiEvent::Notice{c.notice}});
  }
  EXPECT_TRUE(invites(server).empty()) << "nothing is sent for an address that does not parse";

  // The user agent is free: a number goes out as a call.
  std::size_t from = w.events().size();
  w.send(UaCommand{UaCommand::Dial{"1002"}});
  const auto dialing = w.wait_event([](const GuiEvent& e) { return is_notice(e) || is_dialing(e); }, 5s, from);
  ASSERT_TRUE(dialing);
  EXPECT_EQ(*dialing, test::call_event(CallState{CallState::Dialing{"sip:1002@test.local"}}));
  ASSERT_TRUE(zp::test::wait_until([&] { return !invites(server).empty(); }, 5s));
  EXPECT_THAT(invites(server)[0], testing::StartsWith("INVITE sip:1002@test.local SIP/2.0"));

  // A second dial while that call is out: refused, and said so.
  from = w.events().size();
  w.send(UaCommand{UaCommand::Dial{"1003"}});
  const auto refused = w.wait_event([](const GuiEvent& e) { return is_notice(e) || is_dialing(e); }, 5s, from);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, GuiEvent{GuiEvent::Notice{"Dial failed: already in a call"}});
}

}  // namespace
}  // namespace zp::gui::bridge
