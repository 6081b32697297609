// A dial that the worker refuses (an address that does not parse, a call
// already there) frees the dial field at once, and the notice says why.
#include "gui_app/app_fixture.h"
#include "gui_app/view_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using test::AppFixture;
using test::Given;
using ua::CallState;
using ua::UaEvent;

class AppDial : public ::testing::Test {
 protected:
  AppDial() : f(Given{test::signed_in(), {}, "secret"}) {
    f.registered();
    f.app().page = Page::Dial;
    (void)f.commands();
  }
  AppFixture f;
};

TEST_F(AppDial, ARefusedDialFreesTheDialFieldAndSaysWhy) {
  f.app().dial_text = "sip:1002@";
  f.app().dial_current_input();
  EXPECT_EQ(f.command_summary(), (std::vector<std::string>{"Dial sip:1002@"}));
  EXPECT_TRUE(f.app().dial_pending);

  f.event(GuiEvent{GuiEvent::Notice{"Dial failed: SIP URI has no host: sip:1002@"}});
  EXPECT_FALSE(f.app().dial_pending);
  EXPECT_EQ(f.app().notice, "Dial failed: SIP URI has no host: sip:1002@");
  EXPECT_TRUE(f.app().notice_answers_dial);

  // The next dial goes at once; once it is out, the old reason goes.
  f.app().dial_text = "1002";
  f.app().dial_current_input();
  EXPECT_EQ(f.command_summary(), (std::vector<std::string>{"Dial 1002"}));
  f.call(CallState{CallState::Dialing{"sip:1002@pbx.example.com"}});
  EXPECT_EQ(f.app().notice, std::nullopt);
  EXPECT_FALSE(f.app().notice_answers_dial);
}

TEST_F(AppDial, ANoticeWithoutADialIsNoDialsAnswer) {
  f.event(GuiEvent{GuiEvent::Notice{"Hold failed: 488 Not Acceptable Here"}});
  EXPECT_FALSE(f.app().notice_answers_dial);
  // A dial that goes out leaves a notice that is not its own.
  f.app().dial_text = "1002";
  f.app().dial_current_input();
  f.call(CallState{CallState::Dialing{"sip:1002@pbx.example.com"}});
  EXPECT_EQ(f.app().notice, "Hold failed: 488 Not Acceptable Here");
}

}  // namespace
}  // namespace zp::gui::app
