// The dial page says why a dial did not go out, registered or not, and
// keeps other notices to the time when it is not registered.
#include "gui_app/view_fixture.h"

#include <gtest/gtest.h>

namespace zp::gui::app {
namespace {

using test::signed_in;
using test::ViewFixture;
using ua::CallState;

// The notice's row at the foot of the page in a 300 x 540 window.
const ImRect kNoticeRow(ImVec2(12, 453), ImVec2(288, 467));
const ImVec2 kCall(150, 318);

TEST(DialPageNotice, ARefusedDialIsExplainedUntilTheNextDialGoesOut) {
  ViewFixture v(test::Given{signed_in(), {}, "secret"});
  v.fx().registered();
  ASSERT_EQ(v.app().page, Page::Dial);
  v.app().dial_text = "sip:1002@";
  v.click(kCall);
  ASSERT_TRUE(v.app().dial_pending);
  v.fx().event(GuiEvent{GuiEvent::Notice{"Dial failed: SIP URI has no host: sip:1002@"}});
  v.frame();
  EXPECT_TRUE(test::drawn_in(kNoticeRow, v.palette().danger.im()));

  v.app().dial_text = "1002";
  v.click(kCall);
  v.fx().call(CallState{CallState::Dialing{"sip:1002@pbx.example.com"}});
  v.fx().call(CallState{CallState::Ended{"Busy", 486}});
  v.fx().advance(std::chrono::seconds(2));  // the end banner is over
  v.frames(2);
  ASSERT_TRUE(v.app().call_view.idle());
  EXPECT_FALSE(test::drawn_in(kNoticeRow, v.palette().danger.im()));
}

}  // namespace
}  // namespace zp::gui::app
