// The real worker against real peers, driven only through commands and
// read only through GUI events, as the window drives it: kamailio as
// registrar and proxy, baresip as the far phone, a scripted server for
// what no real one does on cue, and a private PulseAudio.
#include "bridge/worker_fixture.h"
#include "support/baresip.h"
#include "support/fake_audio_devices.h"
#include "support/kamailio.h"
#include "support/ports.h"
#include "support/pulseaudio.h"
#include "support/scripted_udp_peer.h"
#include "support/wait_until.h"
#include "ua/sip_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace zp::gui::bridge {
namespace {

using namespace std::chrono_literals;
using test::alice_at;
using test::call_event;
using test::is_ua;
using test::reg_event;
using test::reg_state;
using test::without_logs;
using test::WorkerFixture;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using zp::test::Baresip;
using zp::test::BaresipAnswer;
using zp::test::BaresipOptions;
using zp::test::ScriptedUdpPeer;
using CallState = ua::CallState;
using RegState = ua::RegState;
using Method = sip::message::Method;
using SipMessage = sip::message::SipMessage;

const GuiEvent kUnregistered = reg_event(RegState{RegState::Unregistered{}});
const GuiEvent kRegistering = reg_event(RegState{RegState::Registering{}});

bool is_registered(const GuiEvent& e) {
  const auto s = reg_state(e);
  return s && s->get<RegState::Registered>();
}
bool is_unregistered(const GuiEvent& e) { return e == kUnregistered; }
bool is_connected(const GuiEvent& e) { return is_ua(e, ua::test::is_connected); }
bool is_incoming(const GuiEvent& e) {
  return is_ua(e, [](const UaEvent& u) { return u.get<UaEvent::Incoming>() != nullptr; });
}
bool is_ringing(const GuiEvent& e) { return is_ua(e, ua::test::call_is<CallState::Ringing>); }

// Waits until a UDP port on 127.0.0.1 can be bound again.
bool port_frees(std::uint16_t port, std::chrono::milliseconds timeout) {
  return zp::test::wait_until(
      [&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
      },
      timeout);
}

UaCommand start(UaConfig config) { return UaCommand{UaCommand::Start{std::move(config)}}; }

class WorkerPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kamailio_.start({.max_expires_s = 120})); }

  void start_bob(BaresipOptions options = {}) {
    options.kamailio_port = kamailio_.port();
    auto started = bob_.start(options);
    ASSERT_TRUE(started) << started.error().to_string();
  }

  // alice registered through the worker.
  void register_alice(UaConfig config) {
    worker_.send(start(std::move(config)));
    ASSERT_TRUE(worker_.wait_event(is_registered, 10s)) << test::describe(worker_.events());
  }
  void register_alice() { register_alice(alice_at(kamailio_.port())); }

  // Sends Stop and waits for the loop's own Unregistered, which follows the
  // user agent's; returns where the events of the stop begin.
  std::size_t stop() {
    const std::size_t from = worker_.events().size();
    worker_.send(UaCommand{UaCommand::Stop{}});
    EXPECT_TRUE(zp::test::wait_until(
        [&] {
          const auto events = worker_.events();
          return std::count(events.begin() + static_cast<std::ptrdiff_t>(from), events.end(), kUnregistered) >= 2;
        },
        20s))
        << test::describe(worker_.events(), from);
    return from;
  }

  void expect_no_binding() { EXPECT_TRUE(kamailio_.wait_bindings("alice", 0, 5s)) << "alice is still registered"; }

  zp::test::Kamailio kamailio_;
  Baresip bob_;
  WorkerFixture worker_;
};

TEST_F(WorkerPeerTest, RegistersWithTheExpiryTheServerGrants) {
  UaConfig config = alice_at(kamailio_.port());
  config.expires = 3600;
  ASSERT_NO_FATAL_FAILURE(register_alice(config));
  EXPECT_THAT(without_logs(worker_.events()),
              ElementsAre(kRegistering, kRegistering, reg_event(RegState{RegState::Registered{"sip:alice@test.local", 120}})));
  ASSERT_TRUE(kamailio_.wait_bindings("alice", 1, 2s));
  ASSERT_TRUE(worker_.quit());
  expect_no_binding();
}

// ---- Stopping in each state of a call ----

TEST_F(WorkerPeerTest, StopWhileACallRingsHereDeclinesIt) {
  start_bob();
  ASSERT_NO_FATAL_FAILURE(register_alice());
  auto dialed = bob_.command("dial", "sip:alice@test.local");
  ASSERT_TRUE(dialed && dialed->ok);
  ASSERT_TRUE(worker_.wait_event(is_incoming, 10s));
  const std::size_t from = stop();
  auto closed = bob_.wait_event("CALL_CLOSED", 5s);
  ASSERT_TRUE(closed);
  EXPECT_THAT(closed->param, HasSubstr("486"));
  const auto events = worker_.events();
  EXPECT_THAT(std::vector<GuiEvent>(events.begin() + static_cast<std::ptrdiff_t>(from), events.end()),
              ElementsAre(test::log_event("[CALL] ended: Declined (486)"),
                          call_event(CallState{CallState::Ended{"Declined", 486}}), kUnregistered, kUnregistered))
      << test::describe(events, from);
  expect_no_binding();
}

TEST_F(WorkerPeerTest, StopWhileOurCallRingsOutCancelsIt) {
  start_bob({.answer = BaresipAnswer::Manual});
  ASSERT_NO_FATAL_FAILURE(register_alice());
  worker_.send(UaCommand{UaCommand::Dial{"bob"}});
  ASSERT_TRUE(bob_.wait_event("CALL_INCOMING", 10s));
  ASSERT_TRUE(worker_.wait_event(is_ringing, 5s));
  const std::size_t from = stop();
  EXPECT_TRUE(bob_.wait_event("CALL_CLOSED", 5s)) << "bob never saw the CANCEL";
  EXPECT_THAT(without_logs(worker_.events(), from), Contains(kUnregistered));
  expect_no_binding();
}

TEST_F(WorkerPeerTest, StopDuringACallHangsUpThenUnregisters) {
  start_bob();
  ASSERT_NO_FATAL_FAILURE(register_alice());
  worker_.send(UaCommand{UaCommand::Dial{"bob"}});
  ASSERT_TRUE(worker_.wait_event(is_connected, 10s)) << test::describe(worker_.events());
  ASSERT_TRUE(bob_.wait_event("CALL_ESTABLISHED", 5s));
  const std::size_t from = stop();
  EXPECT_TRUE(bob_.wait_event("CALL_CLOSED", 5s)) << "no BYE at bob";
  EXPECT_THAT(without_logs(worker_.events(), from),
              ElementsAre(call_event(CallState{CallState::Ended{"Hung up", std::nullopt}}), kUnregistered,
                          kUnregistered))
      << test::describe(worker_.events(), from);
  expect_no_binding();
}

TEST_F(WorkerPeerTest, StopWithoutACallUnregisters) {
  ASSERT_NO_FATAL_FAILURE(register_alice());
  ASSERT_TRUE(kamailio_.wait_bindings("alice", 1, 2s));
  const std::size_t from = stop();
  EXPECT_THAT(without_logs(worker_.events(), from), ElementsAre(kUnregistered, kUnregistered));
  expect_no_binding();
}

// ---- Starting ----

TEST_F(WorkerPeerTest, TwoStartsInARowKeepTheFirstOnesEventsBeforeTheSecond) {
  ASSERT_NO_FATAL_FAILURE(register_alice());
  const std::size_t from = worker_.events().size();
  UaConfig second = alice_at(kamailio_.port());
  second.deny = ua::DenySetting::NotInHistory;
  worker_.send(start(second));
  // Taken only once the start is complete: it reaches the new user agent.
  worker_.send(UaCommand{UaCommand::SetAllowed{{"bob"}}});
  ASSERT_TRUE(worker_.wait_event(is_registered, 10s, from));
  const auto events = without_logs(worker_.events(), from);
  // The first user agent's unregistration, then the second's start.
  ASSERT_GE(events.size(), 3u) << test::describe(events);
  EXPECT_EQ(events[0], kUnregistered) << test::describe(events);
  EXPECT_EQ(events[1], kRegistering);
  start_bob();
  const std::size_t before_call = worker_.events().size();
  auto dialed = bob_.command("dial", "sip:alice@test.local");
  ASSERT_TRUE(dialed && dialed->ok);
  EXPECT_TRUE(worker_.wait_event(is_incoming, 10s, before_call)) << "bob was refused: the allow list was lost\n"
                                                                 << test::describe(worker_.events(), before_call);
}

// ---- Quitting ----

TEST_F(WorkerPeerTest, QuitWhileOurCallRingsOutStillCancelsIt) {
  start_bob({.answer = BaresipAnswer::Manual});
  ASSERT_NO_FATAL_FAILURE(register_alice());
  worker_.send(UaCommand{UaCommand::Dial{"bob"}});
  ASSERT_TRUE(bob_.wait_event("CALL_INCOMING", 10s));
  ASSERT_TRUE(worker_.wait_event(is_ringing, 5s));
  ASSERT_TRUE(worker_.quit(5s));
  // The runtime is gone now; the CANCEL went out before it.
  EXPECT_TRUE(bob_.wait_event("CALL_CLOSED", 5s)) << "bob still rings after we quit";
  expect_no_binding();
}

TEST_F(WorkerPeerTest, WindowGoneWithoutQuitLeavesTheRegistrationAndFreesThePort) {
  const std::uint16_t port = zp::test::free_port();
  UaConfig config = alice_at(kamailio_.port());
  config.local_port = port;
  ASSERT_NO_FATAL_FAILURE(register_alice(config));
  const std::size_t from = worker_.events().size();
  worker_.drop_bridge();
  ASSERT_TRUE(worker_.wait_dropped_done(5s));
  for (const auto& e : worker_.events())
    EXPECT_NE(e, kUnregistered);
  EXPECT_EQ(worker_.events().size(), from);
  EXPECT_TRUE(kamailio_.wait_bindings("alice", 1, 1s)) << "nothing is unregistered without Quit";
  // No socket or thread of the old user agent is left once the worker's
  // runtime is gone: the same port binds again in this process.
  EXPECT_TRUE(port_frees(port, 3s)) << "the user agent's socket outlived its worker";
  WorkerFixture again;
  again.send(start(config));
  EXPECT_TRUE(again.wait_event(is_registered, 10s)) << test::describe(again.events());
}

// ---- Against a scripted server ----

// A registrar and proxy that answers REGISTER (the un-REGISTER only when
// asked to) and INVITE, and never answers BYE.
class ScriptedServer {
 public:
  explicit ScriptedServer(bool answer_unregister) {
    peer_.set_handler([this, answer_unregister](ScriptedUdpPeer& p, const zp::test::UdpDatagram& d) {
      const SipMessage m = ua::test::parse_sip(d.bytes);
      if (ua::test::is_request(m, Method::Register)) {
        const bool removal = m.header("expires") == "0";
        if (removal && !answer_unregister) return;
        p.reply(ua::test::peer_response(m, 200, "OK",
                                        {{"contact", std::string(m.header("contact").value_or("")) + ";expires=60"}}));
      } else if (ua::test::is_request(m, Method::Invite)) {
        p.reply(ua::test::peer_response(m, 200, "OK", {{"contact", "<sip:bob@127.0.0.1:" + std::to_string(p.port()) + ">"}},
                                        ua::test::peer_sdp(rtp_.port())));
      }
    });
  }
  std::uint16_t port() const { return peer_.port(); }
  ScriptedUdpPeer& peer() { return peer_; }

 private:
  ScriptedUdpPeer rtp_;
  ScriptedUdpPeer peer_;
};

TEST(WorkerScripted, UnansweredUnregisterIsAbandonedAfterItsLimit) {
  ScriptedServer server(false);
  WorkerFixture worker;
  worker.send(start(alice_at(server.port())));
  ASSERT_TRUE(worker.wait_event(is_registered, 20s));
  const std::size_t from = worker.events().size();
  const auto stopped_at = std::chrono::steady_clock::now();
  worker.send(UaCommand{UaCommand::Stop{}});
  // Not abandoned, it would wait out the REGISTER's transaction (32 s).
  ASSERT_TRUE(worker.wait_event(is_unregistered, 20s, from));
  const auto waited = std::chrono::steady_clock::now() - stopped_at;
  EXPECT_GE(waited, 2900ms);
  // Only the loop reports it: the user agent's unregistration was abandoned.
  std::this_thread::sleep_for(100ms);
  EXPECT_THAT(without_logs(worker.events(), from), ElementsAre(kUnregistered));

  // Quit with a registration the server never removes: the end message
  // comes once the user agent has been stopped, about 3 s later.
  worker.send(start(alice_at(server.port())));
  ASSERT_TRUE(worker.wait_event(is_registered, 20s, from + 1));
  const auto quit_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(worker.quit(20s));
  EXPECT_GE(std::chrono::steady_clock::now() - quit_at, 2900ms);
}

// A hang-up whose BYE is never answered still waits when the user agent is
// stopped: the stop ends that wait, so nothing of the user agent stays
// behind (its socket is closed, its port free).
TEST(WorkerScripted, StopWhileAByeAwaitsItsAnswerReleasesTheUserAgent) {
  ScriptedServer server(true);
  WorkerFixture worker;
  UaConfig config = alice_at(server.port());
  config.local_port = zp::test::free_port();
  worker.send(start(config));
  ASSERT_TRUE(worker.wait_event(is_registered, 5s));
  worker.send(UaCommand{UaCommand::Dial{"bob"}});
  ASSERT_TRUE(worker.wait_event(is_connected, 5s)) << test::describe(worker.events());
  worker.send(UaCommand{UaCommand::HangUp{}});
  ASSERT_TRUE(ua::test::wait_request(server.peer(), Method::Bye, 2s));
  const std::size_t from = worker.events().size();
  worker.send(UaCommand{UaCommand::Stop{}});
  ASSERT_TRUE(worker.wait_event(is_unregistered, 5s, from));
  EXPECT_TRUE(port_frees(config.local_port, 3s)) << "the stopped user agent still holds its socket";
  worker.send(start(config));
  EXPECT_TRUE(worker.wait_event(is_registered, 5s, from + 1)) << test::describe(worker.events(), from);
}

// The window waits at most 3 s for the worker at exit; a worker kept busy by
// a BYE that is never answered must not crash or hold up the exit. Held up,
// it would wait out the BYE's transaction (32 s): that, not a busy
// machine's seconds, is what the limits catch.
TEST(WorkerScriptedDeathTest, ExitWhileTheWorkerIsBusyIsQuickAndClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ScriptedServer server(true);
        WorkerFixture worker;
        worker.send(start(alice_at(server.port())));
        if (!worker.wait_event(is_registered, 20s)) std::_Exit(3);
        worker.send(UaCommand{UaCommand::Dial{"bob"}});
        if (!worker.wait_event(is_connected, 20s)) std::_Exit(4);
        // As the window does at exit: Quit, a bounded wait, then leave.
        const auto quit_at = std::chrono::steady_clock::now();
        worker.send(UaCommand{UaCommand::Quit{}});
        const bool done = worker.bridge().wait_done(3s);
        if (std::chrono::steady_clock::now() - quit_at > 20s) std::_Exit(6);
        leave_without_worker(done ? 5 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// ---- Load ----

// A flood of events from the user agent (INVITEs refused while
// do-not-disturb is on) while commands keep coming: the commands are taken
// during the flood, not after it.
TEST(WorkerScripted, CommandsAreTakenDuringAFloodOfEvents) {
  ScriptedServer server(true);
  auto layer = std::make_shared<zp::test::FakeDeviceLayer>();
  WorkerOptions options;
  options.devices = layer;
  WorkerFixture worker(options);
  UaConfig config = alice_at(server.port());
  config.dnd = true;
  worker.send(start(config));
  ASSERT_TRUE(worker.wait_event(is_registered, 5s));
  // Where alice sends from: her REGISTER came from there.
  const auto target = server.peer().look_at_received(
      [](std::span<const zp::test::UdpDatagram> all) { return all.front().from; });
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    ua::test::PeerDialog d;
    d.peer_port = server.port();
    for (int i = 0; i < 4000 && !stop.load(); ++i) {
      d.call_id = "flood-" + std::to_string(i);
      (void)server.peer().send_to(target, d.request(Method::Invite, "", ua::test::peer_sdp(9)));
    }
  });
  auto is_missed = [](const GuiEvent& e) {
    return is_ua(e, [](const UaEvent& u) { return u.get<UaEvent::Missed>() != nullptr; });
  };
  ASSERT_TRUE(worker.wait_event(is_missed, 20s));
  worker.send(UaCommand{UaCommand::ListDevices{}});
  const auto devices_at = worker.wait_event([](const GuiEvent& e) { return e.get<GuiEvent::Devices>() != nullptr; }, 20s);
  ASSERT_TRUE(devices_at);
  flood.join();
  // More of the flood reaches the window after the answer to the command.
  const auto missed_after = [&] {
    const auto events = worker.events();
    const auto devices =
        std::find_if(events.begin(), events.end(), [](const GuiEvent& e) { return e.get<GuiEvent::Devices>(); });
    return std::count_if(devices, events.end(), is_missed);
  };
  EXPECT_TRUE(zp::test::wait_until([&] { return missed_after() > 100; }, 20s))
      << missed_after() << " missed calls after it: the command waited for the flood to end";
}

// ---- Sound devices ----

TEST(WorkerPulse, ListsThePulseAudioDevices) {
  zp::test::PulseAudioServer pulse;
  ASSERT_TRUE(pulse.running()) << pulse.failure();
  WorkerFixture worker;
  worker.send(UaCommand{UaCommand::ListDevices{}});
  auto got = worker.wait_event([](const GuiEvent& e) { return e.get<GuiEvent::Devices>() != nullptr; }, 10s);
  ASSERT_TRUE(got);
  const auto* d = got->get<GuiEvent::Devices>();
  EXPECT_THAT(d->inputs, Contains("zp_tone"));
  EXPECT_THAT(d->outputs, Contains("zp_speaker"));
}

}  // namespace
}  // namespace zp::gui::bridge
