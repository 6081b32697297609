// A call starts or connects in the middle of something: the in-call panel
// opens with its controls closed, whatever the last call left open, and a
// press on the dial page's 0 key that a call interrupted types nothing when
// the page comes back.
#include "gui_app/view_fixture.h"

#include "gui/views/call_widgets.h"

#include <gtest/gtest.h>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using test::AppFixture;
using test::signed_in;
using test::ViewFixture;
using ua::CallState;
using ua::UaEvent;

// Every control of the panel open or on, as the last call may leave them.
void leave_everything_open(App& app) {
  app.show_keypad = true;
  app.transfer_open = true;
  app.transfer_target = "old target";
  app.muted = true;
  app.on_hold = true;
  app.speaker_off = true;
}

TEST(CallControls, ADialledOrConnectedCallStartsWithThemClosed) {
  const struct {
    const char* name;
    std::vector<CallState> before;  // the state the event comes in
    CallState event;
  } cases[] = {
      {"dialled", {}, CallState{CallState::Dialing{"201"}}},
      {"connected",
       {CallState{CallState::Dialing{"201"}}},
       CallState{CallState::Connected{"sip:201@pbx.example.com"}}},
      {"another connects (an answered waiting call)",
       {CallState{CallState::Dialing{"201"}}, CallState{CallState::Connected{"sip:201@pbx.example.com"}}},
       CallState{CallState::Connected{"sip:300@pbx.example.com"}}},
      // The user agent brings the held call back unmuted, as shown.
      {"the held call comes back after the waiting one",
       {CallState{CallState::Dialing{"201"}}, CallState{CallState::Connected{"sip:201@pbx.example.com"}},
        CallState{CallState::Connected{"sip:300@pbx.example.com"}},
        CallState{CallState::Ended{"Remote hangup", std::nullopt}}},
       CallState{CallState::Connected{"sip:201@pbx.example.com"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f(test::Given{signed_in(), {}, "secret"});
    f.registered();
    for (const auto& s : c.before) f.call(s);
    leave_everything_open(f.app());
    f.call(c.event);
    EXPECT_FALSE(f.app().show_keypad);
    EXPECT_FALSE(f.app().transfer_open);
    EXPECT_FALSE(f.app().muted);
    EXPECT_FALSE(f.app().on_hold);
    EXPECT_TRUE(f.app().speaker_off);  // the speaker stays as the user left it
  }
}

TEST(CallControls, AnAnsweredWaitingCallShowsTheButtonsNotTheOldTransferBar) {
  ViewFixture v(test::Given{signed_in(), {}, "secret"});
  v.fx().registered();
  v.fx().call(CallState{CallState::Dialing{"201"}});
  v.fx().call(CallState{CallState::Connected{"sip:201@pbx.example.com"}});
  v.app().transfer_open = true;
  v.app().transfer_target = "carol";
  v.fx().ua(UaEvent{UaEvent::Waiting{"sip:300@pbx.example.com", std::nullopt}});
  v.frame();
  v.click(ImVec2(195, 40 + 87));  // Answer
  ASSERT_FALSE(v.app().waiting_call);
  v.fx().call(CallState{CallState::Connected{"sip:300@pbx.example.com"}});
  v.frame();
  EXPECT_FALSE(v.app().transfer_open);
  // The mute button where the transfer bar's field was.
  v.click(ImVec2(66, 40 + 126));
  EXPECT_TRUE(v.app().muted);
}

TEST(ZeroKey, APressACallInterruptedTypesNothingWhenThePageComesBack) {
  ViewFixture v(test::Given{signed_in(), {}, "secret"});
  v.fx().registered();
  const ImVec2 zero = keypad_key_rect(12, 288, 104, (276.0f - 10) / 3, 40, 10).GetCenter();
  v.press(zero);
  ASSERT_TRUE(v.app().zero_down_at);
  v.fx().ua(UaEvent{UaEvent::Incoming{"sip:300@pbx.example.com", std::nullopt}});
  v.frame();
  v.release();  // on the incoming-call screen
  v.fx().call(CallState{CallState::Ended{"Cancelled", 487}});
  v.fx().advance(2s);  // the end banner goes
  v.frames(2);
  ASSERT_TRUE(v.app().call_view.idle());
  EXPECT_EQ(v.app().dial_text, "");  // the pointer rests on the 0 key, pressing nothing
  // A press of its own still types.
  v.click(zero);
  EXPECT_EQ(v.app().dial_text, "0");
}

}  // namespace
}  // namespace zp::gui::app
