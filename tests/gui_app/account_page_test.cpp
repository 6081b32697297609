// The Account segment of the account page, drawn for a real App in the
// headless harness: the selector, the account list with its add menu and
// two-step delete, the form and the Register / Apply / Unregister row.
#include "gui_app/account_page_fixture.h"

#include "gui/settings/ua_mapping.h"
#include "gui/views/account_form.h"
#include "gui/views/account_list.h"
#include "gui/views/settings_controls.h"

#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zp::gui::app {
namespace {

using settings::Profile;
using settings::ProfileKind;
using settings::Settings;
using test::account;
using test::accounts;
using test::AccountPageFixture;
using test::Given;
using testing::ElementsAre;
using testing::IsEmpty;
using ua::RegState;
using ua::UaEvent;

// Feeds in the event that reports a successful registration. A password at startup merely gets the
// account applied; the Registered state arrives with this event, and the extra frame lets the page
// show it.
void registered(AccountPageFixture& page) {
  page.f.ua(UaEvent{UaEvent::Registration{RegState{RegState::Registered{"sip:alice@h", 60}}}});
  page.draw();
}

// ---- Pure pieces

TEST(FieldWidth, WhatTheLabelColumnLeavesAndAtLeast120) {
  // The label column takes 86: 276 - 86 = 190 and 206 - 86 = 120. For 150 just 64 would be left,
  // so the minimum of 120 applies.
  EXPECT_FLOAT_EQ(field_width(276), 190);
  EXPECT_FLOAT_EQ(field_width(206), 120);
  EXPECT_FLOAT_EQ(field_width(150), 120);
}

// The main button is "Apply" when a registered account's key differs from the applied one,
// "Register" after a failure or when nothing is applied, and absent while the applied account is
// unchanged and registering or registered. Unregister needs an applied key and the Account
// segment. A notice gives way to a successful registration.
TEST(AccountButtonsShown, FollowTheStateTheKeyAndTheSegment) {
  // The local value registered hides the helper function of the same name inside this test.
  const RegState unregistered{RegState::Unregistered{}}, registering{RegState::Registering{}},
      registered{RegState::Registered{"sip:a@h", 60}}, failed{RegState::Failed{"403 Forbidden"}};
  // The applied key describes the configuration last started. A current key of "k" means nothing
  // has changed since, "k2" that something has.
  const std::optional<std::string> none, applied{"k"};
  struct Case {
    std::string name;
    RegState state;
    std::optional<std::string> applied;
    std::string key;
    bool ready, settings, notice;
    // Empty means that no main button is shown, which differs from a disabled one: the "not ready"
    // row still expects "Register".
    std::optional<std::string_view> primary;
    bool unregister, shows_notice;
  } cases[] = {
      {"first start", unregistered, none, "k", true, false, false, "Register", false, false},
      {"not ready", unregistered, none, "k", false, false, false, "Register", false, false},
      {"registering, unchanged", registering, applied, "k", true, false, false, std::nullopt, true, false},
      {"registered, unchanged", registered, applied, "k", true, false, false, std::nullopt, true, false},
      {"registered, changed", registered, applied, "k2", true, false, false, "Apply", true, false},
      {"registered, changed, settings segment", registered, applied, "k2", true, true, false, "Apply", false, false},
      {"failed while applied", failed, applied, "k", true, false, true, "Register", true, true},
      {"failed, then unregistered", failed, none, "k", true, false, true, "Register", false, true},
      {"registered hides a notice", registered, applied, "k", true, false, true, std::nullopt, true, false},
      {"unregistered after Unregister", unregistered, none, "k", true, false, false, "Register", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto b = account_buttons_shown(c.state, c.applied, c.key, c.ready, c.settings, c.notice);
    EXPECT_EQ(b.primary, c.primary);
    // Without a main button there is no enabled state to compare.
    if (b.primary) {
      EXPECT_EQ(b.primary_enabled, c.ready);
    }
    EXPECT_EQ(b.unregister, c.unregister);
    EXPECT_EQ(b.notice, c.shows_notice);
  }
}

// ---- The selector

TEST(AccountPage, TheSelectorSwitchesBetweenAccountAndSettings) {
  // The third member of Given is the password found at startup; with nullopt there is none and
  // nothing gets applied.
  AccountPageFixture page(Given{accounts({account("Work", "alice")}), {}, std::nullopt});
  EXPECT_FALSE(page.app().show_settings);
  EXPECT_TRUE(gui::test::drawn(page.palette().raised.im()));  // the selected segment
  page.click(page.segment(1));
  EXPECT_TRUE(page.app().show_settings);
  // The selector picks a segment and doesn't toggle, so a second click on the same one must change
  // nothing.
  page.click(page.segment(1));  // the selected one again
  EXPECT_TRUE(page.app().show_settings);
  page.click(page.segment(0));
  EXPECT_FALSE(page.app().show_settings);
}

// ---- The account list

TEST(AccountList, PickingAProfileSwitchesToIt) {
  Settings s = accounts({account("Work", "alice"), account("Home", "bob")});
  AccountPageFixture page(Given{s, {}, "alice-pw"});
  // Added after the App has started, so finding this password below proves that it is looked up at
  // the moment of the switch. Items are filed under the user name and server.
  page.f.keychain().items[{"zemtalPhone", "bob@pbx.example.com"}] = "bob-pw";
  (void)page.f.commands();
  page.choose(page.profile_chooser(), 1);
  EXPECT_EQ(page.app().settings.active, 1u);
  EXPECT_EQ(page.app().password, "bob-pw");
  // Bob's password is known, so the switch starts his account at once, without a press on
  // Register. No separate Stop is expected for alice.
  EXPECT_THAT(page.f.command_summary(), ElementsAre("Start bob", "SetAllowed "));
}

TEST(AccountList, OneProfileCannotBeDeleted) {
  AccountPageFixture page(Given{accounts({account("Work", "alice")}), {}, std::nullopt});
  // Two presses would delete a profile if the first one armed the button. With a single profile it
  // must not arm, so that there is always an active profile left.
  page.click(page.delete_button());
  page.click(page.delete_button());
  EXPECT_FALSE(page.app().confirm_delete);
  EXPECT_EQ(page.app().settings.profiles.size(), 1u);
}

TEST(AccountList, TheSecondPressDeletesForgetsAndStops) {
  // Bob, in the middle, is active, so the test can tell the profile after him from the one before
  // him.
  Settings s = accounts({account("Work", "alice"), account("Home", "bob"), account("Lab", "carol")}, 1);
  AccountPageFixture page(Given{s, {}, "bob-pw"});
  // The password given at startup must have got the account applied; otherwise the deletion would
  // have nothing to stop.
  ASSERT_TRUE(page.app().applied_key);
  (void)page.f.commands();
  // Drops the calls recorded so far, so that the check at the end sees just what the deletion
  // does.
  page.f.keychain().calls.clear();

  page.click(page.delete_button());
  EXPECT_TRUE(page.app().confirm_delete);
  EXPECT_EQ(page.app().settings.profiles.size(), 3u);
  // Moves the pointer off the button, so that the armed button is drawn in its resting colour.
  page.ui.move_mouse(ImVec2(0, 0));
  page.draw();
  EXPECT_TRUE(gui::test::drawn(page.palette().danger.im()));  // "Delete?" on danger
  EXPECT_THAT(page.f.command_summary(), IsEmpty());

  page.click(page.delete_button());
  EXPECT_FALSE(page.app().confirm_delete);
  ASSERT_EQ(page.app().settings.profiles.size(), 2u);
  // Removing index 1 moves carol from 2 to 1, so the active index stays the same while the account
  // behind it changes.
  EXPECT_EQ(page.app().settings.profiles[1].username, "carol");  // the next one is active
  EXPECT_EQ(page.app().settings.active, 1u);
  // Bob's password must not stay in the field, where it would be used for carol. She has none
  // stored, so no Start follows the Stop either.
  EXPECT_EQ(page.app().password, "");
  EXPECT_EQ(page.app().applied_key, std::nullopt);
  EXPECT_THAT(page.f.command_summary(), ElementsAre("Stop"));
  EXPECT_THAT(page.f.keychain().calls, ElementsAre("delete bob@pbx.example.com"));
  EXPECT_FALSE(page.f.keychain().items.contains({"zemtalPhone", "bob@pbx.example.com"}));
}

TEST(AccountList, DeletingTheLastMakesTheOneBeforeItActive) {
  // The active profile is the last in the list. Once it is gone, index 1 would point past the end,
  // so active has to drop to 0.
  Settings s = accounts({account("Work", "alice"), account("Home", "bob")}, 1);
  AccountPageFixture page(Given{s, {}, std::nullopt});
  page.click(page.delete_button());
  page.click(page.delete_button());
  ASSERT_EQ(page.app().settings.profiles.size(), 1u);
  EXPECT_EQ(page.app().settings.active, 0u);
  EXPECT_EQ(page.app().active_profile().username, "alice");
  // Nothing was applied: nothing to stop.
  EXPECT_THAT(page.f.command_summary(), ElementsAre("ListDevices"));
}

TEST(AccountList, SwitchingProfilesDisarmsTheDelete) {
  Settings s = accounts({account("Work", "alice"), account("Home", "bob")});
  AccountPageFixture page(Given{s, {}, std::nullopt});
  page.click(page.delete_button());
  ASSERT_TRUE(page.app().confirm_delete);
  // If the armed state outlived the switch, a single press would delete the newly chosen profile.
  page.choose(page.profile_chooser(), 1);
  EXPECT_FALSE(page.app().confirm_delete);
  EXPECT_EQ(page.app().settings.profiles.size(), 2u);
}

TEST(AccountList, AddingAnotherProviderWhileRegisteredStopsAndShowsAnEmptyCustomForm) {
  AccountPageFixture page(Given{accounts({account("Work", "alice")}), {}, "secret"});
  // The password in Given has already got the account applied, and this makes it registered, so
  // adding a profile has something to stop.
  registered(page);
  (void)page.f.commands();
  page.click(page.add_button());
  // The menu: "Zemtal", then "Other provider".
  page.click(page.menu_row(1));
  ASSERT_EQ(page.app().settings.profiles.size(), 2u);
  // The new profile goes to the end of the list and becomes active at once.
  EXPECT_EQ(page.app().settings.active, 1u);
  const Profile& added = page.app().active_profile();
  EXPECT_EQ(added.kind, ProfileKind::Custom);
  EXPECT_EQ(added.name, "");
  EXPECT_EQ(added.server, "");
  EXPECT_EQ(added.domain, "");
  EXPECT_EQ(page.app().password, "");
  // The cleared key belonged to the account that was stopped. The empty form can't be registered
  // yet, so nothing takes its place.
  EXPECT_EQ(page.app().applied_key, std::nullopt);
  EXPECT_THAT(page.f.command_summary(), ElementsAre("Stop"));
  // The menu leaves its choice in new_profile. Emptying it once the profile is added makes one
  // choice add exactly one profile.
  EXPECT_EQ(page.app().new_profile, std::nullopt);
  // The custom form has the Domain and Auth user rows.
  page.click(page.form_field(5));
  page.type("example.org");
  page.click(page.form_field(6));
  page.type("auth7");
  EXPECT_EQ(page.app().active_profile().domain, "example.org");
  EXPECT_EQ(page.app().active_profile().auth_username, "auth7");
}

TEST(ProviderItem, AChoiceReplacesThePendingProfile) {
  gui::test::ImGuiHarness ui;
  std::optional<Profile> pending;
  auto body = [&](Frame&) {
    // Called in every frame, so the menu is there again even after a choice has closed it, and the
    // later clicks still find their rows.
    ImGui::OpenPopup("menu");
    // A fixed position lets the rows be worked out below without asking ImGui for the popup's
    // window.
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    if (ImGui::BeginPopup("menu")) {
      provider_item(pending);
      ImGui::EndPopup();
    }
  };
  ui.frame(body);
  ui.frame(body);  // a new popup takes its size in its second frame
  const float row = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y;
  // The middle of the first button: the popup's top at 10, its padding, then half of the 26 pixel
  // height.
  const ImVec2 zemtal(30, 10 + ImGui::GetStyle().WindowPadding.y + 13);
  ui.click(zemtal, body);
  ui.click(zemtal, body);
  ASSERT_TRUE(pending);
  // A default Profile stands for the preset provider and Profile::custom() for the other one. The
  // second choice has to overwrite the first, not be ignored because something is already pending.
  EXPECT_EQ(*pending, Profile());
  ui.click(ImVec2(zemtal.x, zemtal.y + row), body);
  EXPECT_EQ(*pending, Profile::custom());
}

// ---- The form

TEST(AccountForm, APresetProfileShowsItsServerAsText) {
  Settings s = accounts({Profile()});
  s.profiles[0].username = "alice";
  AccountPageFixture page(Given{s, {}, std::nullopt});
  // In a preset profile the Server row holds plain text, so the click gives the keyboard to no
  // field and the typed characters go nowhere.
  page.click(page.form_field(1));
  page.type("evil.example.com");
  EXPECT_EQ(page.app().active_profile().server, settings::preset_server);
  // No Domain row: what lies there belongs to the buttons.
  EXPECT_EQ(page.app().active_profile().domain, settings::preset_address);
}

TEST(AccountForm, ZemtalDefaultsTurnACustomProfileIntoThePreset) {
  // The empty name and the auth user are there to be changed: the link fills in the preset's name,
  // clears the auth user and keeps the user name.
  Settings s = accounts({account("", "alice", "pbx.example.com")});
  s.profiles[0].auth_username = "a1";
  AccountPageFixture page(Given{s, {}, std::nullopt});
  // The link under the seven rows.
  const ImVec2 link(page.origin().x + 30, page.form_field(6).y + 13 + 6 + 10);
  page.click(link);
  const Profile& p = page.app().active_profile();
  EXPECT_EQ(p.kind, ProfileKind::Zemtal);
  EXPECT_EQ(p.server, settings::preset_server);
  EXPECT_EQ(p.domain, settings::preset_address);
  EXPECT_EQ(p.auth_username, "");
  EXPECT_EQ(p.name, "Zemtal");
  EXPECT_EQ(p.username, "alice");
}

TEST(AccountForm, RememberPasswordIsTheProfilesSwitch) {
  Settings s = accounts({account("Work", "alice")});
  AccountPageFixture page(Given{s, {}, std::nullopt});
  // account() turns the switch on, so one click must turn it off.
  page.click(page.form_check(4));
  EXPECT_FALSE(page.app().active_profile().remember_password);
}

// ---- Register, Apply, Unregister

TEST(AccountButtons, RegisterIsDisabledUntilTheAccountIsReady) {
  // The account has a name, a server and a user but no password, and that alone keeps it from
  // being ready.
  Settings s = accounts({account("Work", "alice")});
  AccountPageFixture page(Given{s, {}, std::nullopt});
  (void)page.f.commands();
  // Counted from the centre of row 6: 13 to the row's end, a gap of 6, 21 for the link, two more
  // gaps of 6, then 16 into the button, 68 in all.
  const ImVec2 button(page.origin().x + page.page_width() / 2, page.form_field(6).y + 13 + 6 + 21 + 6 + 6 + 16);
  page.click(button);
  // Enter in the user name field does nothing either.
  page.click(page.form_field(2));
  page.key(GLFW_KEY_ENTER);
  EXPECT_THAT(page.f.command_summary(), IsEmpty());
  EXPECT_FALSE(page.app().applied_key);

  page.click(page.form_field(3));
  page.type("secret");
  // The same point as the click that did nothing; the typed password is the one thing that has
  // changed.
  page.click(button);
  EXPECT_THAT(page.f.command_summary(), ElementsAre("Start alice", "SetAllowed "));
  // The stored key is worked out from the settings and the password together, so a later
  // comparison shows whether either has changed in a way that matters to the connection.
  EXPECT_EQ(page.app().applied_key, settings::ua_config_key(page.app().settings, "secret"));
  // Kept in the keychain: the profile remembers its password.
  EXPECT_EQ(page.f.keychain().items.at({"zemtalPhone", "alice@pbx.example.com"}), "secret");
}

TEST(AccountButtons, EnterInAFieldOfAReadyAccountRegisters) {
  for (int row : {0, 1, 2, 3}) {
    SCOPED_TRACE(row);
    Settings s = accounts({account("Work", "alice")});
    // A fresh page for each row, because a successful Enter leaves the account applied and would
    // hide a failure in the next row.
    AccountPageFixture page(Given{s, {}, std::nullopt});
    // Set after the App has started, so the account is ready but hasn't been applied. A password
    // in Given would have started it already.
    page.app().password = "secret";
    (void)page.f.commands();
    page.click(page.form_field(row));
    page.key(GLFW_KEY_ENTER);
    EXPECT_THAT(page.f.command_summary(), ElementsAre("Start alice", "SetAllowed "));
  }
}

TEST(AccountButtons, ApplyAppearsForAServerChangeNotForTheName) {
  AccountPageFixture page(Given{accounts({account("Work", "alice")}), {}, "secret"});
  registered(page);
  (void)page.f.commands();
  const ImVec2 first_button(page.origin().x + page.page_width() / 2, page.form_field(6).y + 13 + 6 + 21 + 6 + 6 + 16);
  // Registered and unchanged: the first button is Unregister.
  page.retype(page.form_field(0), "Office");
  EXPECT_EQ(page.app().active_profile().name, "Office");
  // Worked out again after the renaming and still equal to the applied key: the name isn't part of
  // it, so no Apply button appears.
  const std::string key = settings::ua_config_key(page.app().settings, page.app().password);
  EXPECT_EQ(page.app().applied_key, key);

  page.retype(page.form_field(1), "pbx2.example.com");
  // Stops here if the new server didn't change the key, as the click below would then hit
  // Unregister.
  ASSERT_NE(page.app().applied_key, settings::ua_config_key(page.app().settings, page.app().password));
  (void)page.f.commands();
  page.click(first_button);  // now Apply
  EXPECT_THAT(page.f.command_summary(), ElementsAre("Start alice", "SetAllowed "));
  // Applying stores the new key, so the two match again and the Apply button can go.
  EXPECT_EQ(page.app().applied_key, settings::ua_config_key(page.app().settings, page.app().password));
}

TEST(AccountButtons, UnregisterStopsAndForgetsTheAppliedKey) {
  AccountPageFixture page(Given{accounts({account("Work", "alice")}), {}, "secret"});
  registered(page);
  (void)page.f.commands();
  const ImVec2 first_button(page.origin().x + page.page_width() / 2, page.form_field(6).y + 13 + 6 + 21 + 6 + 6 + 16);
  // An unchanged registered account has no main button, so Unregister takes the first place.
  page.click(first_button);
  EXPECT_THAT(page.f.command_summary(), ElementsAre("Stop"));
  // Without an applied key the page offers Register again, even though the password is still
  // there.
  EXPECT_EQ(page.app().applied_key, std::nullopt);
}

TEST(AccountButtons, AFailureIsShownInDangerUnderRegister) {
  AccountPageFixture page(Given{accounts({account("Work", "alice")}), {}, "secret"});
  page.f.ua(UaEvent{UaEvent::Registration{RegState{RegState::Failed{
      "403 Forbidden: the server refused the credentials of this account, which is a long text"}}}});
  page.draw();
  // The delete button isn't armed here, so the danger colour can come only from the notice.
  EXPECT_TRUE(gui::test::drawn(page.palette().danger.im()));
  // Success has to take the notice away, although no new frame of input has touched the form.
  registered(page);
  EXPECT_FALSE(gui::test::drawn(page.palette().danger.im()));
}

// ---- The operations

TEST(AccountOperations, AddWhileNothingIsAppliedSendsNothing) {
  AccountPageFixture page(Given{accounts({account("Work", "alice")}), {}, std::nullopt});
  (void)page.f.commands();
  // The armed delete and the typed password belong to the old profile. Both are set by hand here,
  // so that the checks below prove add_account resets them.
  page.app().confirm_delete = true;
  page.app().password = "typed";
  add_account(page.app(), Profile());
  // No Stop is sent, as no account has been started.
  EXPECT_THAT(page.f.command_summary(), IsEmpty());
  EXPECT_EQ(page.app().settings.active, 1u);
  EXPECT_EQ(page.app().password, "");
  EXPECT_FALSE(page.app().confirm_delete);
}

TEST(AccountOperations, AnotherAccountOfTheSameUserKeepsTheSharedPassword) {
  // Two accounts for one user at one server (say, with other codecs or
  // transports) share one keychain item.
  Profile udp = account("UDP", "alice"), tcp = account("TCP", "alice");
  // The transport isn't part of the name an item is filed under, so both profiles still point to
  // the same password.
  tcp.transport = ua::TransportSetting::Tcp;
  AccountPageFixture page(Given{accounts({udp, tcp}), {}, "secret"});
  // Removes the UDP account, index 0. The TCP one moves into its place and still remembers the
  // password, so the item has to stay.
  delete_active_account(page.app());
  EXPECT_EQ(page.f.keychain().items.at({"zemtalPhone", "alice@pbx.example.com"}), "secret");
  // The last one that remembers it takes it along.
  page.app().settings.profiles.push_back(account("Home", "bob"));
  // Removes the TCP account. Bob, added just before, keeps the list from running empty, and as his
  // item has another name, nobody needs alice's any more.
  delete_active_account(page.app());
  EXPECT_FALSE(page.f.keychain().items.contains({"zemtalPhone", "alice@pbx.example.com"}));
}

TEST(AccountOperations, AKeychainThatFailsStillLetsTheAccountGo) {
  Settings s = accounts({account("Work", "alice"), account("Home", "bob")});
  AccountPageFixture page(Given{s, {}, std::nullopt});
  // Makes the removal of the stored password fail. That must not keep the profile in the list, or
  // the user could never get rid of it.
  page.f.keychain().fail_all = true;
  delete_active_account(page.app());
  EXPECT_EQ(page.app().settings.profiles.size(), 1u);
  EXPECT_EQ(page.app().active_profile().username, "bob");
}

}  // namespace
}  // namespace zp::gui::app
