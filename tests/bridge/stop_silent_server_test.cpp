// Stopping the user agent while the server has stopped answering, through
// the worker as the window drives it; one scripted peer plays the server
// and the phones behind it. A stop costs one BYE's time-out however many
// calls it ends, and a registration it cuts short is no failure.
#include "bridge/worker_fixture.h"
#include "support/fake_audio_devices.h"
#include "support/ports.h"
#include "support/scripted_udp_peer.h"
#include "ua/sip_script.h"

#include <gtest/gtest.h>

#include <map>

namespace zp::gui::bridge {
namespace {

using namespace std::chrono_literals;
using test::describe;
using test::is_ua;
using test::reg_state;
using test::WorkerFixture;
using zp::test::ScriptedUdpPeer;
using Method = sip::message::Method;
using SipMessage = sip::message::SipMessage;
using RegState = ua::RegState;
using Clock = std::chrono::steady_clock;

// With call waiting, on a port known beforehand.
UaConfig alice(std::uint16_t server_port) {
  UaConfig c = test::alice_at(server_port);
  c.call_waiting = true;
  c.local_port = zp::test::free_port();
  return c;
}

template <class State>
bool is_reg(const GuiEvent& e) {
  const auto s = reg_state(e);
  return s && s->get<State>();
}
bool is_connected(const GuiEvent& e) { return is_ua(e, ua::test::is_connected); }
template <class Event>
bool is(const GuiEvent& e) {
  return is_ua(e, [](const UaEvent& u) { return u.get<Event>() != nullptr; });
}

// The failure a stop must not show: the state, or its log line.
bool reports_failure(const GuiEvent& e) {
  if (is_reg<RegState::Failed>(e)) return true;
  return is_ua(e, [](const UaEvent& u) {
    const auto* log = u.get<UaEvent::Log>();
    return log && log->line.starts_with("[ERR]");
  });
}

// A device list to ask for after a command: its answer comes once the
// command is done, after every event the command forwarded.
WorkerOptions quick_devices() {
  WorkerOptions options;
  options.devices = std::make_shared<zp::test::FakeDeviceLayer>();
  return options;
}

// Asks for the device list and waits for it; the index of its answer.
std::optional<std::size_t> after_the_stop(WorkerFixture& worker, std::size_t from,
                                          std::chrono::milliseconds timeout = 10s) {
  worker.send(UaCommand{UaCommand::ListDevices{}});
  if (!worker.wait_event([](const GuiEvent& e) { return e.get<GuiEvent::Devices>() != nullptr; }, timeout,
                         from))
    return std::nullopt;
  const auto events = worker.events();
  for (std::size_t i = from; i < events.size(); ++i)
    if (events[i].get<GuiEvent::Devices>()) return i;
  return std::nullopt;
}

// alice talks to carol, bob is held (the call carol made waited and was
// answered); then the server falls silent and the window stops.
TEST(StopSilentServer, TheCallsEndTogetherWithinOneByeTimeOut) {
  constexpr double kScale = 0.2;
  const auto bye_time_out = std::chrono::duration_cast<Clock::duration>(32s * kScale);
  ScriptedUdpPeer server;
  ScriptedUdpPeer rtp;
  WorkerOptions options = quick_devices();
  options.start.time_scale = kScale;
  options.unregister_limit = 500ms;
  WorkerFixture worker(options);
  const UaConfig config = alice(server.port());
  ua::test::accept_everything(server, rtp.port());
  worker.send(UaCommand{UaCommand::Start{config}});
  ASSERT_TRUE(worker.wait_event(is_reg<RegState::Registered>, 10s)) << describe(worker.events());

  worker.send(UaCommand{UaCommand::Dial{"bob"}});
  ASSERT_TRUE(worker.wait_event(is_connected, 10s)) << describe(worker.events());
  const std::string bob_call = std::string(ua::test::wait_request(server, Method::Invite, 10s)
                                               .value_or(SipMessage{})
                                               .header("call-id")
                                               .value_or(""));
  ASSERT_FALSE(bob_call.empty());

  ua::test::PeerDialog carol;
  carol.call_id = "carol@peer";
  carol.peer_tag = "caroltag";
  carol.peer_port = server.port();
  carol.ua_port = config.local_port;
  const zp::test::PeerAddress ua_address{"127.0.0.1", config.local_port};
  std::size_t from = worker.events().size();
  ASSERT_TRUE(server.send_to(ua_address, carol.request(Method::Invite, "", ua::test::peer_sdp(rtp.port()))));
  ASSERT_TRUE(worker.wait_event(is<UaEvent::Waiting>, 10s, from)) << describe(worker.events(), from);
  from = worker.events().size();
  worker.send(UaCommand{UaCommand::AnswerWaiting{}});
  const auto carol_ok = ua::test::wait_message(
      server,
      [](const SipMessage& m) {
        return ua::test::is_response(m, 200, Method::Invite) && m.header("call-id") == "carol@peer";
      },
      10s);
  ASSERT_TRUE(carol_ok);
  carol.ua_tag = sip::message::param(carol_ok->header("to").value_or(""), "tag").value_or("");
  ASSERT_TRUE(server.send_to(ua_address, carol.request(Method::Ack, "", "", std::nullopt, 1)));
  ASSERT_TRUE(worker.wait_event(is_connected, 10s, from)) << describe(worker.events(), from);

  server.set_handler({});  // from here on the server answers nothing
  const std::size_t seen = server.received_count();
  from = worker.events().size();
  const auto stop_at = Clock::now();
  worker.send(UaCommand{UaCommand::Stop{}});
  ASSERT_TRUE(after_the_stop(worker, from, 60s)) << describe(worker.events(), from);
  const auto took = Clock::now() - stop_at;

  // When each call's BYE first went out.
  std::map<std::string, Clock::time_point> first_bye;
  for (const auto& d : server.received_from(seen)) {
    const SipMessage m = ua::test::parse_sip(d.bytes);
    if (ua::test::is_request(m, Method::Bye))
      first_bye.try_emplace(std::string(m.header("call-id").value_or("")), d.at);
  }
  ASSERT_EQ(first_bye.count(bob_call), 1u) << "no BYE for the held call";
  ASSERT_EQ(first_bye.count("carol@peer"), 1u) << "no BYE for the call in progress";
  const auto apart = first_bye[bob_call] > first_bye["carol@peer"]
                         ? first_bye[bob_call] - first_bye["carol@peer"]
                         : first_bye["carol@peer"] - first_bye[bob_call];
  EXPECT_LT(apart, bye_time_out) << "the second BYE waited for the first";
  EXPECT_GE(took, bye_time_out);  // a BYE's wait, as for any hang-up
  EXPECT_LT(took, 2 * bye_time_out) << "the BYEs were waited for one after the other";
}

// The first REGISTER waits on a server that drops everything when the
// window stops or restarts the user agent: the registration was cut short,
// nothing failed.
TEST(StopSilentServer, ARegistrationTheStopCutsShortIsNoFailure) {
  enum class Ending { Stop, Start };
  for (const Ending ending : {Ending::Stop, Ending::Start}) {
    SCOPED_TRACE(ending == Ending::Stop ? "Stop" : "Start");
    ScriptedUdpPeer server;
    WorkerFixture worker(quick_devices());
    const UaConfig config = alice(server.port());
    worker.send(UaCommand{UaCommand::Start{config}});
    ASSERT_TRUE(ua::test::wait_request(server, Method::Register, 10s)) << "no REGISTER";
    const std::size_t from = worker.events().size();
    worker.send(ending == Ending::Stop ? UaCommand{UaCommand::Stop{}} : UaCommand{UaCommand::Start{config}});
    auto done = after_the_stop(worker, from);
    ASSERT_TRUE(done) << describe(worker.events(), from);
    const auto events = worker.events();
    for (std::size_t i = from; i < *done; ++i)
      EXPECT_FALSE(reports_failure(events[i])) << describe(events, from);
  }
}

}  // namespace
}  // namespace zp::gui::bridge
