// Recent rows: a stored empty display name is no name, and a double click
// whose second press is held past the double-click time still calls.
#include "gui_app/view_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using settings::CallRecord;
using settings::Direction;
using test::signed_in;
using test::ViewFixture;
using testing::ElementsAre;

// The first row in a 300 x 540 window: under the title row, 42 high.
constexpr float kRowTop = 40 + 18 + 6 + 4;
const ImVec2 kRow(150, kRowTop + 21);
const ImRect kNameLine(ImVec2(12 + 36, kRowTop), ImVec2(288 - 64, kRowTop + 21));
const ImRect kSecondLine(ImVec2(12 + 36, kRowTop + 21), ImVec2(288 - 64, kRowTop + 42));

struct Recent : ViewFixture {
  explicit Recent(std::optional<std::string> display)
      : ViewFixture(test::Given{
            signed_in(),
            {CallRecord{Direction::Outgoing, "sip:bob@other.example.net", std::move(display), 1'800'000'000, 42}},
            "secret"}) {
    fx().registered();
    app().page = Page::Recent;
    frame();
    fx().commands();
  }
};

TEST(RecentRows, AnEmptyDisplayNameIsNoName) {
  for (std::optional<std::string> display : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(display ? "empty name" : "no name");
    Recent v(display);
    v.hover(ImVec2(150, 20));
    // The user part on the first line, the whole address on the second.
    EXPECT_TRUE(test::drawn_in(kNameLine, v.palette().text.im()));
    EXPECT_TRUE(test::drawn_in(kSecondLine, v.palette().weak_text.im()));
  }
}

TEST(RecentRows, ASecondPressHeldPastTheDoubleClickTimeStillCalls) {
  Recent v(std::string("Bob"));
  v.click(kRow);
  EXPECT_EQ(v.app().dial_text, "sip:bob@other.example.net");
  v.fx().advance(100ms);
  v.frame();
  v.press(kRow);  // the second press, 100 ms after the first release
  v.fx().advance(250ms);
  v.frames(2);
  EXPECT_EQ(v.app().page, Page::Recent);  // the release is still to come
  v.release();
  EXPECT_EQ(v.app().page, Page::Dial);
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("Dial sip:bob@other.example.net"));
}

}  // namespace
}  // namespace zp::gui::app
