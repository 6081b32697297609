// The calls that closing the window ends (cancelled, declined, hung up by
// the worker's stop) still go into the history before the last save.
#include "gui_app/app_fixture.h"
#include "gui_app/view_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using settings::Direction;
using test::AppFixture;
using test::Given;
using ua::CallState;
using ua::UaEvent;

GuiEvent call_event(CallState s) { return GuiEvent{GuiEvent::Ua{UaEvent{UaEvent::Call{std::move(s)}}}}; }

TEST(AppExit, CallsEndedByClosingTheWindowAreInTheHistory) {
  struct Case {
    std::string name;
    std::function<void(AppFixture&)> call;            // while the window is open
    std::optional<CallState::Ended> end;              // what the stop reports, if it comes
    Direction direction;
    std::optional<std::uint64_t> duration;
  } cases[] = {
      {"ringing out, cancelled",
       [](AppFixture& f) {
         f.call(CallState{CallState::Dialing{"sip:200@pbx.example.com"}});
         f.call(CallState{CallState::Ringing{}});
       },
       CallState::Ended{"Cancelled", std::nullopt}, Direction::Outgoing, std::nullopt},
      {"ringing here, declined",
       [](AppFixture& f) { f.ua(UaEvent{UaEvent::Incoming{"sip:300@pbx.example.com", "Carol"}}); },
       CallState::Ended{"Declined", 486}, Direction::Incoming, std::nullopt},
      {"connected, hung up",
       [](AppFixture& f) {
         f.call(CallState{CallState::Dialing{"sip:200@pbx.example.com"}});
         f.call(CallState{CallState::Connected{"sip:200@pbx.example.com"}});
         f.advance(7s);
       },
       CallState::Ended{"Hung up", std::nullopt}, Direction::Outgoing, 7},
      {"connected, no end reported in time",
       [](AppFixture& f) {
         f.ua(UaEvent{UaEvent::Incoming{"sip:300@pbx.example.com", "Carol"}});
         f.call(CallState{CallState::Connected{"sip:300@pbx.example.com"}});
         f.advance(4s);
       },
       std::nullopt, Direction::Incoming, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f(Given{test::signed_in(), {}, "secret"});
    f.registered();
    c.call(f);
    ASSERT_TRUE(f.app().history.empty());

    // The window closes: the stop's events come after the last frame, then
    // the worker's end message.
    if (c.end) {
      f.send_event(GuiEvent{GuiEvent::Ua{UaEvent{UaEvent::Log{"[CALL] ended: " + c.end->reason}}}});
      f.send_event(call_event(CallState{*c.end}));
    }
    f.worker_done();
    f.app().on_exit();
    f.app().save();

    ASSERT_EQ(f.app().history.size(), 1u);
    EXPECT_EQ(f.app().history[0].direction, c.direction);
    EXPECT_EQ(f.app().history[0].duration, c.duration);
    EXPECT_FALSE(f.app().current_call);
    if (c.end) {
      EXPECT_THAT(f.app().log_lines.lines().back(), testing::EndsWith("[CALL] ended: " + c.end->reason));
    }
  }
}

// A call waits beside the one in progress when the window closes: the stop
// refuses it, and nobody having taken it, it is a missed call, whether or
// not the worker's report of it comes before the wait at exit ends.
TEST(AppExit, AWaitingCallTheExitRefusesIsMissed) {
  const struct {
    const char* name;
    bool reported;
  } cases[] = {{"reported", true}, {"no report in time", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f(Given{test::signed_in(), {}, "secret"});
    f.registered();
    f.call(CallState{CallState::Dialing{"sip:200@pbx.example.com"}});
    f.call(CallState{CallState::Connected{"sip:200@pbx.example.com"}});
    f.advance(5s);
    f.ua(UaEvent{UaEvent::Waiting{"sip:300@pbx.example.com", "Carol"}});
    ASSERT_TRUE(f.app().waiting_call);

    if (c.reported) {
      f.send_event(call_event(CallState{CallState::Ended{"Hung up", std::nullopt}}));
      f.send_event(GuiEvent{GuiEvent::Ua{UaEvent{UaEvent::WaitingGone{}}}});
      f.send_event(GuiEvent{GuiEvent::Ua{UaEvent{UaEvent::Missed{"sip:300@pbx.example.com", "Carol"}}}});
    }
    f.worker_done();
    f.app().on_exit();
    f.app().save();

    const auto& history = f.app().history;
    ASSERT_EQ(history.size(), 2u);
    const auto waiting = std::find_if(history.begin(), history.end(), [](const settings::CallRecord& r) {
      return r.remote == "sip:300@pbx.example.com";
    });
    ASSERT_NE(waiting, history.end());
    EXPECT_EQ(waiting->direction, Direction::Missed);
    EXPECT_EQ(waiting->display, "Carol");
    EXPECT_EQ(waiting->duration, std::nullopt);
    const auto talked = std::find_if(history.begin(), history.end(), [](const settings::CallRecord& r) {
      return r.remote == "sip:200@pbx.example.com";
    });
    ASSERT_NE(talked, history.end());
    EXPECT_EQ(talked->duration, 5u);
    EXPECT_FALSE(f.app().waiting_call);
  }
}

}  // namespace
}  // namespace zp::gui::app
