// The header, the tab bar and the dial field, driven in a real ImGui
// context without a window: scripted clicks and keys, state read back from
// the App.
#include "gui/views/dial_field.h"
#include "gui/views/header.h"
#include "gui/views/tab_bar.h"
#include "gui_app/app_fixture.h"
#include "gui/imgui_fixture.h"

#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zp::gui {
namespace {

using app::Page;
using app::test::AppFixture;
using app::test::Given;
using testing::ElementsAre;
using ua::CallState;
using ua::RegState;
using ua::UaEvent;

// Alice is at index 0 and bob at index 1, the order of the rows in the profile menu. Being
// onboarded lets the tests start on the ordinary pages.
settings::Settings two_accounts() {
  settings::Settings s;
  for (const char* user : {"alice", "bob"}) {
    settings::Profile p = settings::Profile::custom();
    p.name = user;
    p.server = "pbx.example.com";
    p.username = user;
    p.remember_password = true;
    s.profiles.push_back(p);
  }
  s.onboarded = true;
  return s;
}

// The first word must be exactly three digits: "403" passes with nothing after it, "4080" is one
// digit too long, and an empty reason gives the bare "Failed".
TEST(FailureStatusText, AThreeDigitFirstWordIsTheStatus) {
  EXPECT_EQ(failure_status_text("408 No response"), "Failed 408");
  EXPECT_EQ(failure_status_text("403"), "Failed 403");
  EXPECT_EQ(failure_status_text("4080 x"), "Failed");
  EXPECT_EQ(failure_status_text("cannot resolve x"), "Failed");
  EXPECT_EQ(failure_status_text(""), "Failed");
}

// ImGui widgets exist only in frames that draw them, so click() hands the harness the same header
// body that draw() uses; otherwise the click would meet no widget.
class HeaderTest : public ::testing::Test {
 protected:
  HeaderTest() : f(Given{two_accounts(), {}, "secret"}) { (void)f.commands(); }
  void draw() {
    h.frame([&](app::Frame& frame) { header_bar(f.app(), h.palette(), frame, kArea); });
  }
  void click(ImVec2 at) {
    h.click(at, [&](app::Frame& frame) { header_bar(f.app(), h.palette(), frame, kArea); });
  }
  const ImRect kArea{ImVec2(12, 0), ImVec2(288, 34)};
  const ImVec2 kSwitch{40, 17};
  AppFixture f;
  test::ImGuiHarness h;
};

// Colours are looked up in what was last drawn, so a change of registration needs a new draw()
// before it is checked.
TEST_F(HeaderTest, StatusColoursFollowTheRegistration) {
  draw();
  EXPECT_TRUE(test::drawn(h.palette().weak_text.im()));  // offline
  EXPECT_FALSE(test::drawn(h.palette().success.im()));
  f.registered();
  draw();
  EXPECT_TRUE(test::drawn(h.palette().success.im()));
  f.ua(UaEvent{UaEvent::Registration{RegState{RegState::Failed{"408 No response"}}}});
  draw();
  EXPECT_TRUE(test::drawn(h.palette().danger.im()));
}

// The warning colour can stand for the pill because the first check finds it nowhere else in the
// offline header.
TEST_F(HeaderTest, TheDndPillShowsOnlyWhileDoNotDisturbIsOn) {
  draw();
  EXPECT_FALSE(test::drawn(h.palette().warning.im()));
  f.app().settings.dnd = true;
  draw();
  EXPECT_TRUE(test::drawn(h.palette().warning.im()));
}

// One menu is followed through its ways of closing: the switch again, a click outside, a choice of
// profile and "Manage accounts". The steps build on each other, so each reopening click needs the
// menu closed by the step before.
TEST_F(HeaderTest, TheProfileMenuOpensClosesAndSwitches) {
  draw();
  click(kSwitch);
  EXPECT_TRUE(f.app().profile_menu_open);
  click(kSwitch);  // the switch again closes it
  EXPECT_FALSE(f.app().profile_menu_open);
  click(kSwitch);
  click(ImVec2(150, 400));  // the page below
  EXPECT_FALSE(f.app().profile_menu_open);
  click(kSwitch);
  // The second row of the menu (rows of 26 from 37 down): bob.
  click(ImVec2(80, 37 + 26 + 13));
  EXPECT_FALSE(f.app().profile_menu_open);
  EXPECT_EQ(f.app().settings.active, 1u);
  EXPECT_EQ(f.app().page, Page::Account);  // bob has no stored password
  click(kSwitch);
  // "Manage accounts" under the two rows and the separator.
  f.app().page = Page::Dial;
  // The switch to bob had already led to the Account page; going back to Dial first makes this
  // click the one that must bring it up. Its y is 37 + 52 + 5 + 12 = 106.
  click(ImVec2(80, 37 + 52 + 5 + 12));
  EXPECT_EQ(f.app().page, Page::Account);
  EXPECT_FALSE(f.app().show_settings);
  EXPECT_FALSE(f.app().profile_menu_open);
}

// Dialing is enough to block the switch; the call need not be connected.
TEST_F(HeaderTest, DuringACallTheSwitchDoesNothing) {
  f.call(CallState{CallState::Dialing{"sip:1@h"}});
  draw();
  click(kSwitch);
  EXPECT_FALSE(f.app().profile_menu_open);
}

// Four tabs share 300 points, 75 each, so the clicks at x = 37, 112, 187 and 262 hit the middles
// of Dial, Recent, Account and Log.
TEST(TabBar, EachTabShowsItsPage) {
  AppFixture f(Given{two_accounts(), {}, "secret"});
  (void)f.commands();
  test::ImGuiHarness h(false, ImVec2(300, 44));
  const ImRect panel(ImVec2(0, 0), ImVec2(300, 44));
  auto body = [&](app::Frame& frame) { tab_bar(f.app(), h.palette(), frame, panel); };
  h.frame(body);
  h.click(ImVec2(112, 22), body);
  EXPECT_EQ(f.app().page, Page::Recent);
  h.click(ImVec2(262, 22), body);
  EXPECT_EQ(f.app().page, Page::Log);
  // Cleared first so that the check below proves the Dial tab itself asks for the keyboard.
  f.app().focus_field = false;
  h.click(ImVec2(37, 22), body);
  EXPECT_EQ(f.app().page, Page::Dial);
  EXPECT_TRUE(f.app().focus_field);
  // The Account tab asks for fresh device lists, every time.
  h.click(ImVec2(187, 22), body);
  // The page is already Account here, yet the click must send a second request. The exact list
  // below also shows that the other three tabs send no command.
  h.click(ImVec2(187, 22), body);
  EXPECT_EQ(f.app().page, Page::Account);
  EXPECT_EQ(f.command_summary(), (std::vector<std::string>{"ListDevices", "ListDevices"}));
  EXPECT_TRUE(test::drawn(h.palette().accent.im()));  // the selected tab and its mark
}

// The test owns the text, the suggestions and the open flag, and the field changes them between
// frames, as it would an App's state.
class DialFieldTest : public ::testing::Test {
 protected:
  bool draw() {
    bool submitted = false;
    h.frame([&](app::Frame& frame) { submitted = field(frame); });
    return submitted;
  }
  bool field(app::Frame& frame) {
    // A focus request lasts one frame: exchange() reads and clears it, so later frames do not
    // seize the keyboard again.
    const bool take = std::exchange(take_focus, false);
    return dial_input(frame, h.palette(), DialInput{"dial", text, suggestions, 36, open, take});
  }
  void click(ImVec2 at) {
    h.click(at, [&](app::Frame& frame) { field(frame); });
  }
  test::ImGuiHarness h;
  std::string text;
  std::vector<std::string> suggestions;
  bool open = false;
  bool take_focus = false;
};

// Focus asked for in one frame takes hold in a later one, hence two draws before typing. The
// space, the two-byte letter and the parentheses are dropped. The dash after \xA4 also ends the
// escape; a hex digit there would be read as part of it.
TEST_F(DialFieldTest, TypingKeepsOnlyDialableCharacters) {
  take_focus = true;
  draw();
  draw();
  h.type("12 3a\xC3\xA4-*#+@.:_(x)");
  draw();
  draw();
  EXPECT_EQ(text, "123a-*#+@.:_x");
}

// Press and release fall in separate frames, and |= accepts the submit from either. The draw after
// them must report none.
TEST_F(DialFieldTest, EnterInTheFieldSubmitsOnce) {
  text = "123";
  take_focus = true;
  draw();
  draw();
  h.key_down(GLFW_KEY_ENTER);
  bool submitted = draw();
  h.key_up(GLFW_KEY_ENTER);
  submitted |= draw();
  EXPECT_TRUE(submitted);
  EXPECT_FALSE(draw());
}

// The box spans y 8 to 44. After 8 more points the rows of 24 begin at 52, so the second runs from
// 76 to 100 and is clicked at 88. The chevron's middle is 14 in from the right edge at 292.
TEST_F(DialFieldTest, TheChevronOpensTheHistoryAndAChoiceFillsTheWholeAddress) {
  suggestions = {"201", "sip:200@pbx.example.org;transport=tcp"};
  draw();
  click(ImVec2(300 - 8 - 14, 8 + 18));  // the chevron: the box's rightmost 28 points
  ASSERT_TRUE(open);
  click(ImVec2(150, 8 + 36 + 4 + 4 + 24 + 12));  // the second row
  EXPECT_FALSE(open);
  // With its parameters, as the row showed it.
  EXPECT_EQ(text, "sip:200@pbx.example.org;transport=tcp");
}

// No suggestions are set here, so this also shows that the chevron opens an empty history.
TEST_F(DialFieldTest, AClickElsewhereClosesTheHistory) {
  draw();
  click(ImVec2(300 - 8 - 14, 8 + 18));
  ASSERT_TRUE(open);
  click(ImVec2(150, 400));
  EXPECT_FALSE(open);
}

}  // namespace
}  // namespace zp::gui
