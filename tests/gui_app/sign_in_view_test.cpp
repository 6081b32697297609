// The sign-in page and the choice of what the central area shows, drawn
// from a real App in the headless harness and driven by pointer and keys.
#include "gui_app/view_fixture.h"

#include "gui/settings/keychain.h"

#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using settings::Profile;
using settings::ProfileKind;
using test::ViewFixture;
using testing::ElementsAre;
using testing::IsEmpty;
using ua::RegState;
using ua::UaEvent;

// Where the page's controls are in a 300 x 540 window: the page starts 80
// below the central area's top (6), then logo, name, captions and fields
// one below the other with 6 between items.
const ImVec2 kUserName(150, 237);
// The field and the eye share the row at y 290; this click lands well left of the eye, so it gives
// the field the keyboard without showing the password.
const ImVec2 kPassword(120, 290);
const ImVec2 kEye(274, 290);
const ImVec2 kRemember(25, 324);
const ImVec2 kButton(150, 369);
// kButton is the middle of this box: (12 + 288) / 2 = 150 and (353 + 385) / 2 = 369. A change of
// layout has to move both.
const ImRect kButtonRect(ImVec2(12, 353), ImVec2(288, 385));
const ImRect kNoticeRow(ImVec2(12, 395), ImVec2(288, 411));

class SignInView : public ::testing::Test {
 protected:
  ViewFixture v;

  // Typed characters go to the field clicked last, so each click must come before its text.
  // Afterwards the password field still has the keyboard, which lets a test press Enter right
  // away.
  void fill(const std::string& user, const std::string& password) {
    v.click(kUserName);
    v.type(user);
    v.click(kPassword);
    v.type(password);
  }
  void registering() { v.fx().ua(UaEvent{UaEvent::Registration{RegState{RegState::Registering{}}}}); }
};

TEST_F(SignInView, ThePageAndItsButtonWhereTheyAre) {
  ASSERT_EQ(v.app().page, Page::SignIn);
  v.frame();
  EXPECT_TRUE(test::drawn_in(kButtonRect, v.palette().accent.faded(0.35f).im()));  // disabled: nothing typed
  fill("alice", "secret");
  // hover draws a frame with the typed text in place and the pointer off the button. drawn_in
  // compares the whole packed colour, so the faded accent would not pass for the full one.
  v.hover(ImVec2(5, 5));
  EXPECT_TRUE(test::drawn_in(kButtonRect, v.palette().accent.im()));
}

TEST_F(SignInView, EnterInEitherFieldSignsInWithThePreset) {
  for (const ImVec2 field : {kUserName, kPassword}) {
    SCOPED_TRACE(field.y);
    ViewFixture w;
    w.click(kUserName);
    w.type("alice");
    w.click(kPassword);
    w.type("secret");
    // This last click decides which of the two fields has the keyboard when Enter comes.
    w.click(field);
    w.key(GLFW_KEY_ENTER);
    EXPECT_THAT(w.fx().command_summary(), ElementsAre("ListDevices", "Start alice", "SetAllowed "));
    const Profile& p = w.app().active_profile();
    EXPECT_EQ(p.server, settings::preset_server);
    EXPECT_EQ(p.domain, settings::preset_address);
    EXPECT_EQ(w.app().password, "secret");
  }
}

TEST_F(SignInView, TheButtonSignsInAndRememberStoresThePassword) {
  fill("alice", "secret");
  v.click(kRemember);
  EXPECT_TRUE(v.app().active_profile().remember_password);
  // Empties the list of commands, ListDevices included, so that the next summary holds only what
  // the button caused.
  v.fx().commands();
  v.click(kButton);
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("Start alice", "SetAllowed "));
  EXPECT_EQ(settings::load_password(v.fx().keychain(), v.app().active_profile()), "secret");
}

// Three spaces are not an empty string, so this name has to be refused for being blank. Enter and
// the button are both tried on each half-filled form; ListDevices is in the list without any
// sign-in.
TEST_F(SignInView, ABlankUserNameOrNoPasswordSignsNothingIn) {
  fill("   ", "secret");
  v.key(GLFW_KEY_ENTER);
  v.click(kButton);
  ViewFixture w;
  w.click(kUserName);
  w.type("alice");
  w.key(GLFW_KEY_ENTER);
  w.click(kButton);
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("ListDevices"));
  EXPECT_THAT(w.fx().command_summary(), ElementsAre("ListDevices"));
}

// Both fields are filled, so the missing keyboard focus is all that keeps Enter from signing in.
TEST_F(SignInView, EnterWithoutAFieldEndingItsEditingDoesNothing) {
  fill("alice", "secret");
  v.click(ImVec2(150, 500));  // away from the fields
  v.fx().commands();
  v.key(GLFW_KEY_ENTER);
  EXPECT_THAT(v.fx().command_summary(), IsEmpty());
}

TEST_F(SignInView, ACustomProfileKeepsItsServer) {
  Profile custom = Profile::custom();
  custom.server = "pbx.example.com";
  settings::Settings s;
  s.profiles = {custom};
  // These settings do not set onboarded, so the App opens on the sign-in page, the only one where
  // the click positions below hold.
  ViewFixture w(test::Given{s, {}, std::nullopt});
  ASSERT_EQ(w.app().page, Page::SignIn);
  w.click(kUserName);
  w.type("bob");
  w.click(kPassword);
  w.type("pw");
  w.click(kButton);
  EXPECT_THAT(w.fx().command_summary(), ElementsAre("ListDevices", "Start bob", "SetAllowed "));
  EXPECT_EQ(w.app().active_profile().server, "pbx.example.com");
  EXPECT_EQ(w.app().active_profile().domain, "");
}

TEST_F(SignInView, WhileRegisteringTheButtonWaitsAndTheNoticeIsHidden) {
  fill("alice", "secret");
  v.click(kButton);
  v.fx().ua(UaEvent{UaEvent::Registration{RegState{RegState::Failed{"401 Unauthorized"}}}});
  v.frame();
  // Seeing the failure text first gives the later EXPECT_FALSE its meaning: the text was there and
  // Registering hid it.
  EXPECT_TRUE(test::drawn_in(kNoticeRow, v.palette().danger.im()));
  registering();
  v.frame();
  EXPECT_FALSE(test::drawn_in(kNoticeRow, v.palette().danger.im()));
  EXPECT_TRUE(test::drawn_in(kButtonRect, v.palette().accent.faded(0.35f).im()));
  v.fx().commands();
  v.click(kButton);
  // Puts the keyboard back into a field, since Enter outside one does nothing even when signing in
  // is possible.
  v.click(kPassword);
  v.key(GLFW_KEY_ENTER);
  EXPECT_THAT(v.fx().command_summary(), IsEmpty());
}

TEST_F(SignInView, RegisteredMovesToTheDialPage) {
  fill("alice", "secret");
  v.click(kButton);
  v.fx().registered();
  v.frames(3);  // the field asks for the keyboard, takes it, and the window knows
  EXPECT_EQ(v.app().page, Page::Dial);
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);  // the dial field took the keyboard
}

TEST_F(SignInView, TheEyeShowsThePassword) {
  EXPECT_FALSE(v.app().show_password);
  v.click(kEye);
  EXPECT_TRUE(v.app().show_password);
  v.click(kEye);
  EXPECT_FALSE(v.app().show_password);
}

// "Other provider": the first custom profile, or a new one, and its form.
class OtherProvider : public SignInView {
 protected:
  // A failure text above the link pushes it down by 20. The notice is read at the moment of the
  // call, so ask for the position only once the App is in the state to be clicked.
  ImVec2 link() { return ImVec2(150, v.app().notice ? 425 : 405); }
};

TEST_F(OtherProvider, AddsACustomProfileOnceAndShowsItsForm) {
  v.click(link());
  ASSERT_EQ(v.app().settings.profiles.size(), 2u);
  EXPECT_EQ(v.app().settings.active_index(), 1u);
  EXPECT_EQ(v.app().active_profile().kind, ProfileKind::Custom);
  EXPECT_EQ(v.app().page, Page::Account);
  EXPECT_FALSE(v.app().show_settings);
  // Back on the sign-in page, the link selects the same profile.
  v.app().settings.active = 0;
  v.app().page = Page::SignIn;
  v.frame();
  v.click(link());
  EXPECT_EQ(v.app().settings.profiles.size(), 2u);
  EXPECT_EQ(v.app().settings.active_index(), 1u);
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("ListDevices"));  // nothing applied
}

TEST_F(OtherProvider, ThePasswordTypedForThePresetStaysBehind) {
  fill("alice", "typed-for-the-preset");
  v.click(link());
  // The profile changed, so the typed password is dropped from the App, and it is not stored on
  // the way either.
  EXPECT_EQ(v.app().password, "");
  EXPECT_THAT(v.fx().keychain().items, IsEmpty());
}

TEST_F(OtherProvider, TheCustomProfilesStoredPasswordComesWithIt) {
  Profile preset;
  Profile custom = Profile::custom();
  custom.server = "pbx.example.com";
  custom.username = "bob";
  custom.remember_password = true;
  settings::Settings s;
  s.profiles = {preset, custom};
  ViewFixture w(test::Given{s, {}, std::nullopt});
  // The keychain belongs to the fixture, so storing has to wait until the window is built. The
  // password is therefore read when the link is clicked, not at the start.
  ASSERT_TRUE(settings::store_password(w.fx().keychain(), custom, "bobs-password"));
  ASSERT_EQ(w.app().page, Page::SignIn);
  w.click(kUserName);
  w.type("alice");
  w.click(kPassword);
  w.type("alices-password");
  // link() would look at the notice of v, not of w; w has no failure to show, so its link is at
  // 405.
  w.click(ImVec2(150, 405));
  EXPECT_EQ(w.app().settings.active_index(), 1u);
  EXPECT_EQ(w.app().password, "bobs-password");
  EXPECT_THAT(w.fx().command_summary(), ElementsAre("ListDevices"));
}

TEST_F(SignInView, ACallReplacesThePageUntilItIsOver) {
  fill("alice", "secret");
  v.fx().ua(UaEvent{UaEvent::Incoming{"sip:bob@example.com", std::nullopt}});
  v.frame();
  // The incoming-call screen: its answer button, no sign-in button.
  EXPECT_TRUE(test::drawn_in(ImRect(ImVec2(180, 440), ImVec2(260, 500)), v.palette().success.im()));
  EXPECT_FALSE(test::drawn_in(kButtonRect, v.palette().accent.im()));
  v.fx().call(ua::CallState{ua::CallState::Ended{"Missed", 487}});
  // Longer than the end banner stays: the window's frame tests still see it after 1.7 s and no
  // longer after 1.9 s.
  v.fx().advance(2s);
  v.frame();
  v.frame();
  EXPECT_TRUE(v.app().call_view.idle());
  EXPECT_TRUE(test::drawn_in(kButtonRect, v.palette().accent.im()));
  // The button was never clicked, so this also shows that the user name goes into the active
  // profile while it is typed.
  EXPECT_EQ(v.app().active_profile().username, "alice");
  EXPECT_EQ(v.app().password, "secret");
}

}  // namespace
}  // namespace zp::gui::app
