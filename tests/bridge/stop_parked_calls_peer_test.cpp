// Stopping the user agent with a call in progress and a second call parked
// beside it (held, or waiting), through the worker as the window drives it:
// kamailio as registrar and proxy, bob and carol as baresip phones. Every
// call ends at its phone, the window hears of no call taken up again, and
// a waiting caller nobody took is a missed call.
#include "bridge/worker_fixture.h"
#include "support/baresip.h"
#include "support/kamailio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace zp::gui::bridge {
namespace {

using namespace std::chrono_literals;
using test::describe;
using test::is_ua;
using test::reg_state;
using test::WorkerFixture;
using testing::HasSubstr;
using zp::test::Baresip;
using CallState = ua::CallState;
using RegState = ua::RegState;

bool is_registered(const GuiEvent& e) {
  const auto s = reg_state(e);
  return s && s->get<RegState::Registered>();
}
bool is_unregistered(const GuiEvent& e) {
  const auto s = reg_state(e);
  return s && s->get<RegState::Unregistered>();
}
bool is_connected_to(const GuiEvent& e, std::string_view remote) {
  return is_ua(e, [&](const UaEvent& u) {
    const auto* c = u.get<UaEvent::Call>();
    const auto* connected = c ? c->state.get<CallState::Connected>() : nullptr;
    return connected && connected->remote == remote;
  });
}
bool is_waiting(const GuiEvent& e) {
  return is_ua(e, [](const UaEvent& u) { return u.get<UaEvent::Waiting>() != nullptr; });
}

bool is_missed_from(const GuiEvent& e, std::string_view remote) {
  return is_ua(e, [&](const UaEvent& u) {
    const auto* m = u.get<UaEvent::Missed>();
    return m && m->remote == remote;
  });
}

// What the window must not see once the stop has begun: a parked call
// taken up again (resumed, or ringing as a new incoming call).
bool takes_up_a_call(const GuiEvent& e) {
  return is_ua(e, [](const UaEvent& u) {
    if (u.get<UaEvent::Incoming>() || u.get<UaEvent::Hold>()) return true;
    if (const auto* c = u.get<UaEvent::Call>()) return c->state.get<CallState::Connected>() != nullptr;
    if (const auto* l = u.get<UaEvent::Log>())
      return l->line.starts_with("[CALL] back to") || l->line.starts_with("[CALL] incoming from");
    return false;
  });
}

enum class Parked { Held, Waiting };
enum class Ending { Stop, Quit, Start };

class StopParkedCallsPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kamailio_.start({.max_expires_s = 120}));
    ASSERT_NO_FATAL_FAILURE(start_phone(bob_, "bob"));
    ASSERT_NO_FATAL_FAILURE(start_phone(carol_, "carol"));
  }

  void start_phone(Baresip& phone, std::string user) {
    auto started = phone.start({.user = std::move(user), .kamailio_port = kamailio_.port()});
    ASSERT_TRUE(started) << started.error().to_string();
  }

  UaConfig alice() const {
    UaConfig c;
    c.server = "127.0.0.1:" + std::to_string(kamailio_.port());
    c.username = "alice";
    c.password = "secret";
    c.domain = "test.local";
    c.no_audio = true;
    c.call_waiting = true;
    return c;
  }

  zp::test::Kamailio kamailio_;
  Baresip bob_;
  Baresip carol_;
};

TEST_F(StopParkedCallsPeerTest, EveryCallEndsAtItsPhoneAndNoneIsTakenUp) {
  const struct {
    const char* name;
    Parked parked;
    Ending ending;
  } cases[] = {
      {"held, Stop", Parked::Held, Ending::Stop},       {"held, Quit", Parked::Held, Ending::Quit},
      {"held, Start", Parked::Held, Ending::Start},     {"waiting, Stop", Parked::Waiting, Ending::Stop},
      {"waiting, Quit", Parked::Waiting, Ending::Quit}, {"waiting, Start", Parked::Waiting, Ending::Start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerFixture worker;
    worker.send(UaCommand{UaCommand::Start{alice()}});
    ASSERT_TRUE(worker.wait_event(is_registered, 10s)) << describe(worker.events());

    // alice talks to bob; carol's call waits.
    worker.send(UaCommand{UaCommand::Dial{"bob"}});
    ASSERT_TRUE(worker.wait_event([](const GuiEvent& e) { return is_connected_to(e, "sip:bob@test.local"); }, 10s))
        << describe(worker.events());
    ASSERT_TRUE(bob_.wait_event("CALL_ESTABLISHED", 5s));
    auto dialed = carol_.command("dial", "sip:alice@test.local");
    ASSERT_TRUE(dialed && dialed->ok);
    ASSERT_TRUE(worker.wait_event(is_waiting, 10s)) << describe(worker.events());
    // Which phone has the call in progress, which the parked one.
    Baresip* active = &bob_;
    Baresip* parked = &carol_;
    if (c.parked == Parked::Held) {
      // carol answered, bob held.
      const std::size_t before = worker.events().size();
      worker.send(UaCommand{UaCommand::AnswerWaiting{}});
      ASSERT_TRUE(worker.wait_event([](const GuiEvent& e) { return is_connected_to(e, "sip:carol@test.local"); }, 10s,
                                    before))
          << describe(worker.events(), before);
      ASSERT_TRUE(carol_.wait_event("CALL_ESTABLISHED", 5s));
      std::swap(active, parked);
    }

    const std::size_t from = worker.events().size();
    switch (c.ending) {
      case Ending::Stop:
        worker.send(UaCommand{UaCommand::Stop{}});
        ASSERT_TRUE(worker.wait_event(is_unregistered, 15s, from)) << describe(worker.events(), from);
        break;
      case Ending::Quit:
        ASSERT_TRUE(worker.quit(15s));
        break;
      case Ending::Start:
        worker.send(UaCommand{UaCommand::Start{alice()}});
        ASSERT_TRUE(worker.wait_event(is_registered, 15s, from)) << describe(worker.events(), from);
        break;
    }

    EXPECT_TRUE(active->wait_event("CALL_CLOSED", 5s)) << "no BYE for the call in progress";
    auto closed = parked->wait_event("CALL_CLOSED", 5s);
    if (c.parked == Parked::Held) {
      EXPECT_TRUE(closed) << "no BYE for the held call";
    } else {
      EXPECT_TRUE(closed) << "the waiting caller still rings";
      if (closed) {
        EXPECT_THAT(closed->param, HasSubstr("486"));
      }
    }
    const auto events = worker.events();
    EXPECT_TRUE(std::none_of(events.begin() + static_cast<std::ptrdiff_t>(from), events.end(), takes_up_a_call))
        << describe(events, from);
    // The waiting caller nobody took goes into the history as missed.
    const auto missed =
        std::count_if(events.begin() + static_cast<std::ptrdiff_t>(from), events.end(),
                      [](const GuiEvent& e) { return is_missed_from(e, "sip:carol@test.local"); });
    EXPECT_EQ(missed, c.parked == Parked::Waiting ? 1 : 0) << describe(events, from);

    // Whatever is left of a failed case does not reach the next one.
    if (!closed) {
      (void)parked->command("hangup");
      (void)parked->wait_event("CALL_CLOSED", 5s);
    }
  }
}

}  // namespace
}  // namespace zp::gui::bridge
