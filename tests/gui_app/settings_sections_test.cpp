// The Settings segment of the account page and its five sections, drawn for
// a real App in the headless harness: what each control edits, the limits
// of the number fields, the commands sent at once, the file dialogs, and
// when Apply is offered.
#include "gui_app/account_page_fixture.h"

#include "gui/settings/ua_mapping.h"
#include "gui/views/fonts.h"
#include "gui/views/settings_app.h"
#include "gui/views/settings_audio.h"
#include "gui/views/settings_codecs.h"
#include "gui/views/settings_controls.h"
#include "media/recorder/file_name.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace zp::gui::app {
namespace {

namespace fs = std::filesystem;
using media::codec::CodecId;
using settings::ForwardSetting;
using settings::Profile;
using settings::Settings;
using test::AccountPageFixture;
using test::Given;
using testing::ElementsAre;
using testing::IsEmpty;
using ua::RegState;
using ua::UaEvent;

// Rows of a section lie 32 apart. The tests add this to a section's top to find a control, so the
// fourth row of a grid starts 3 * 32 = 96 below the grid's own top.
constexpr float kRowStep = 32;

Settings alice() { return test::accounts({test::account("Work", "alice")}); }

// The account registered with its password, showing a section.
struct Section : AccountPageFixture {
  // Passing no password leaves the app without an applied key, and the registration event below is
  // then skipped. With the default password the account counts as registered before the first
  // click.
  explicit Section(SettingsSection section, Settings s = alice(), std::optional<std::string> password = "secret")
      : AccountPageFixture(Given{std::move(s), {}, std::move(password)}) {
    app().show_settings = true;
    app().section = section;
    // The section is drawn after this event, so a test's first click meets the registered layout.
    // The commands of the setup are then thrown away, so a later summary holds just what the
    // test's own clicks sent.
    if (app().applied_key)
      f.ua(UaEvent{UaEvent::Registration{RegState{RegState::Registered{"sip:alice@h", 60}}}});
    draw();
    (void)f.commands();
  }
  // Worked out afresh from the current settings and password, so it follows each edit at once,
  // while applied_key stays at the value of the last Apply or first start.
  const std::string key() { return settings::ua_config_key(app().settings, app().password); }
  // This compares keys and does not look at the drawn button. An edit that leaves the key alone is
  // not offered, and an edit taken back stops being offered. With no applied key the answer is
  // false whatever was edited.
  bool apply_offered() { return app().applied_key && *app().applied_key != key(); }
  // Clicks Apply, `below` under the section's top; true when it applied.
  bool click_apply(float below) {
    // The click lands 28 under the end of the section's controls, in the middle of the page's
    // width. A wrong `below` misses the button, and the function then returns false just as if
    // Apply were not offered.
    click(ImVec2(origin().x + page_width() / 2, section_top() + below + 12 + 16));
    // The summary must equal these two commands in this order. A test that has already sent
    // something, such as a Dnd command, has to take its commands out before calling this. The
    // space that ends "SetAllowed " is part of the compared text.
    return f.command_summary() == std::vector<std::string>{"Start alice", "SetAllowed "};
  }
  float top() const { return section_top(); }
};

// ---- The segment

TEST(SettingsSegment, TheSelectorChoosesTheSection) {
  Section page(SettingsSection::Audio);
  // Each step goes to a section other than the one before, so a selector that ignored a click
  // would fail the next comparison. The position in the selector is also the enum value, which the
  // cast relies on.
  for (int i : {4, 2, 0, 3, 1}) {
    page.click(page.section(i));
    EXPECT_EQ(page.app().section, static_cast<SettingsSection>(i));
  }
}

// An edit is still stored without a registration, but the place where Apply would stand does not
// react: the click sends no commands, so click_apply returns false.
TEST(SettingsSegment, NothingIsOfferedBeforeAFirstRegister) {
  Section page(SettingsSection::Audio, alice(), std::nullopt);
  ASSERT_FALSE(page.app().applied_key);
  page.click(page.section_check(page.top() + 5 * kRowStep + 6, 0));  // echo cancellation off
  EXPECT_FALSE(page.app().settings.echo_cancel);
  EXPECT_FALSE(page.click_apply(5 * kRowStep + 6 + 4 * kRowStep - 6));
}

// ---- Audio

TEST(AudioSection, DeviceChoosersStoreANameOrNothing) {
  Section page(SettingsSection::Audio);
  page.app().input_devices = {"Mic A", "Mic B"};
  // Entry 0 of a device list is Default and the devices follow it, so entry 2 is the second name,
  // "Mic B". Choosing Default stores no name at all, not the word.
  page.choose(page.section_field(page.top(), 0), 2);
  EXPECT_EQ(page.app().settings.input_device, "Mic B");
  page.choose(page.section_field(page.top(), 0), 0);
  EXPECT_EQ(page.app().settings.input_device, std::nullopt);
  // An empty list still offers Default.
  page.choose(page.section_field(page.top(), 2), 0);
  EXPECT_EQ(page.app().settings.ring_device, std::nullopt);
}

// The ring device is left out of the key and the speaker is part of it. The ring device is changed
// first, because after the speaker change an offered Apply would say nothing about it.
TEST(AudioSection, ASpeakerChangeOffersApplyARingDeviceChangeDoesNot) {
  Section page(SettingsSection::Audio);
  page.app().output_devices = {"Speakers", "Headset"};
  page.choose(page.section_field(page.top(), 2), 2);
  EXPECT_EQ(page.app().settings.ring_device, "Headset");
  EXPECT_FALSE(page.apply_offered());
  page.choose(page.section_field(page.top(), 1), 1);
  EXPECT_EQ(page.app().settings.output_device, "Speakers");
  EXPECT_TRUE(page.apply_offered());
  // The four check box lines end at 166 + 4 * 32 - 6 = 288 below the top, which is where
  // click_apply measures from. Applying makes the current key the applied one, so the offer goes
  // away.
  EXPECT_TRUE(page.click_apply(5 * kRowStep + 6 + 4 * kRowStep - 6));
  EXPECT_FALSE(page.apply_offered());
}

TEST(AudioSection, RingVolumeActsWithoutApplyEchoCancellationWithIt) {
  Section page(SettingsSection::Audio);
  // An offset of 10 from the field's left edge falls near the slider's low end. The test accepts a
  // range below 0.2, since the exact value depends on the slider's width.
  page.click(page.section_field(page.top(), 4, 10));  // near the slider's left end
  EXPECT_LT(page.app().settings.ring_volume, 0.2f);
  EXPECT_FALSE(page.apply_offered());
  page.click(page.section_check(page.top() + 5 * kRowStep + 6, 0));
  EXPECT_FALSE(page.app().settings.echo_cancel);
  EXPECT_TRUE(page.apply_offered());
  // Each click flips a box, so the expected values also fix the defaults: noise suppression starts
  // on, automatic gain and voice detection start off.
  for (int line : {1, 2, 3}) page.click(page.section_check(page.top() + 5 * kRowStep + 6, line));
  const Settings& s = page.app().settings;
  EXPECT_FALSE(s.noise_suppress);
  EXPECT_TRUE(s.auto_gain);
  EXPECT_TRUE(s.vad);
}

TEST(RingtoneShownName, TheLastNameOrDefault) {
  // The text is trimmed first, then the last real name is taken: "/Users/a/sounds/./" loses its
  // slash and its dot and gives "sounds". A path that ends in "..", or is just "/" or ".", has no
  // such name and falls back to Default. A byte that is not valid UTF-8 is shown as the
  // replacement character.
  const struct {
    std::string ringtone, shown;
  } cases[] = {
      {"", "Default"},
      {"   ", "Default"},
      {"/Users/a/sounds/bell.wav", "bell.wav"},
      {"  /Users/a/sounds/bell.wav  ", "bell.wav"},
      {"/Users/a/sounds/", "sounds"},
      {"/Users/a/sounds/./", "sounds"},
      {"bell.wav", "bell.wav"},
      {"/", "Default"},
      {"/Users/a/sounds/..", "Default"},
      {".", "Default"},
      {"/a/b\xff.wav", "b\xEF\xBF\xBD.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ringtone);
    EXPECT_EQ(ringtone_shown_name(c.ringtone), c.shown);
  }
}

// Two buttons share the last 64 of the ringtone field. Their centres are 64 - 4 - 14 = 46 and 14
// from its right edge, which fits two buttons 28 wide with a gap of 4 before each.
struct Ringtone : Section {
  Ringtone() : Section(SettingsSection::Audio) {}
  ImVec2 dialog_button() const { return section_field(top(), 3, field_width() - 64 + 4 + 14); }
  ImVec2 clear() const { return section_field(top(), 3, field_width() - 14); }
};

TEST(AudioSection, TheRingtoneComesFromTheFileDialog) {
  Ringtone page;
  // Answers are queued before the click that uses them. A click with an empty queue stands for a
  // cancelled dialog, as in the later steps.
  page.f.file_dialog().answers.push_back(std::optional<fs::path>("/home/a/My Sounds/bell.wav"));
  page.click(page.dialog_button());
  EXPECT_EQ(page.app().settings.ringtone, "/home/a/My Sounds/bell.wav");
  // Stops the test here if no dialog was asked for, since the next line reads the first request.
  ASSERT_EQ(page.f.file_dialog().requests.size(), 1u);
  const auto& request = page.f.file_dialog().requests[0];
  EXPECT_EQ(request.kind, platform::DialogRequest::Kind::File);
  ASSERT_TRUE(request.filter);
  EXPECT_EQ(request.filter->name, "WAV");
  EXPECT_THAT(request.filter->extensions, ElementsAre("wav"));
  EXPECT_FALSE(page.apply_offered());

  // Cancelled, or failed: nothing changes; a failure is logged.
  page.click(page.dialog_button());
  page.f.file_dialog().answers.push_back(fail("zenity exited with status 255"));
  page.click(page.dialog_button());
  EXPECT_EQ(page.app().settings.ringtone, "/home/a/My Sounds/bell.wav");
  // The dialog opens at the current ringtone, so the last request carries the path chosen earlier.
  EXPECT_EQ(page.f.file_dialog().requests.back().start, fs::path("/home/a/My Sounds/bell.wav"));
  ASSERT_FALSE(page.app().log_lines.lines().empty());
  EXPECT_THAT(page.app().log_lines.lines().back(), testing::EndsWith("[ERR] file dialog: zenity exited with status 255"));

  page.click(page.clear());
  EXPECT_EQ(page.app().settings.ringtone, "");
  page.click(page.dialog_button());  // a cancelled dialog
  page.click(page.clear());   // disabled: nothing to clear
  EXPECT_EQ(page.app().settings.ringtone, "");
}

TEST(AudioSection, WithoutADialogTheRingtoneIsTyped) {
  Ringtone page;
  // The ringtone row is laid out differently without a dialog, so a frame has to be drawn before
  // the click that should reach the text field.
  page.f.file_dialog().is_available = false;
  page.draw();
  page.click(page.section_field(page.top(), 3));
  page.type("/tmp/ring.wav");
  EXPECT_EQ(page.app().settings.ringtone, "/tmp/ring.wav");
  // This is where the dialog button would be. Now it belongs to the text field, so no request may
  // appear.
  page.click(page.dialog_button());
  EXPECT_THAT(page.f.file_dialog().requests, IsEmpty());
}

// ---- Codecs

TEST(EditCodecList, EachActionAndWhatItCannotDo) {
  using C = CodecId;
  const std::vector<C> all{C::Opus, C::G722, C::Pcma, C::Pcmu};
  // The rules behind the cases: a codec is not listed twice, the list does not become empty, a
  // move stops at either end, and a codec that is not in the list or an unknown action changes
  // nothing.
  const struct {
    std::string name;
    std::vector<C> list;
    std::string action;
    C codec;
    std::vector<C> after;
  } cases[] = {
      {"add appends", {C::Pcma}, "add", C::Opus, {C::Pcma, C::Opus}},
      {"add of an enabled codec", all, "add", C::G722, all},
      {"remove", all, "remove", C::G722, {C::Opus, C::Pcma, C::Pcmu}},
      {"remove the last one left", {C::Pcmu}, "remove", C::Pcmu, {C::Pcmu}},
      {"remove what is not there", {C::Pcmu, C::Pcma}, "remove", C::Opus, {C::Pcmu, C::Pcma}},
      {"up", all, "up", C::Pcmu, {C::Opus, C::G722, C::Pcmu, C::Pcma}},
      {"up the first", all, "up", C::Opus, all},
      {"up what is not there", {C::Pcma}, "up", C::Opus, {C::Pcma}},
      {"down", all, "down", C::Opus, {C::G722, C::Opus, C::Pcma, C::Pcmu}},
      {"down the last", all, "down", C::Pcmu, all},
      {"another action", all, "sort", C::Pcmu, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The function edits its argument in place, so it gets a copy and the const table stays as
    // written.
    auto list = c.list;
    edit_codec_list(list, c.action, c.codec);
    EXPECT_EQ(list, c.after);
  }
}

TEST(CodecsNotIn, TheRestInTheFixedOrder) {
  using C = CodecId;
  EXPECT_THAT(codecs_not_in(std::vector<C>{C::Opus, C::G722, C::Pcma, C::Pcmu}), IsEmpty());
  // The input order does not matter: Pcmu before G722 still gives Opus, then Pcma, as in the fixed
  // order.
  EXPECT_THAT(codecs_not_in(std::vector<C>{C::Pcmu, C::G722}), ElementsAre(C::Opus, C::Pcma));
  EXPECT_THAT(codecs_not_in(std::vector<C>{}), ElementsAre(C::Opus, C::G722, C::Pcma, C::Pcmu));
}

TEST(CodecColumnWidth, WholePointsOfWhatTheButtonsLeaveHalved) {
  // The buttons and their gaps take 8 + 30 + 8 = 46. A width of 276 leaves 230, so 115 each; 277
  // leaves 231, and 115.5 is rounded down to 115; 278 gives exactly 116.
  EXPECT_FLOAT_EQ(codec_column_width(276), 115);
  EXPECT_FLOAT_EQ(codec_column_width(277), 115);
  EXPECT_FLOAT_EQ(codec_column_width(278), 116);
}

struct Codecs : Section {
  Codecs() : Section(SettingsSection::Codecs) {}
  float column() const { return codec_column_width(page_width()); }
  // The lists start under their caption. The caption's height is measured, so the click positions
  // follow the font.
  float list_top() const { return top() + fonts::text_size("Available", 11).y + 6 + 4; }
  ImVec2 available(int i) const { return ImVec2(origin().x + column() / 2, list_top() + 28 * i + 11); }
  // The Enabled column starts after the Available one and the 46 of the buttons and gaps. Rows are
  // 28 apart, and 11 down is inside a row.
  ImVec2 enabled(int i) const { return ImVec2(origin().x + column() + 8 + 30 + 8 + column() / 2, list_top() + 28 * i + 11); }
  // ">", "<", "^", "v"
  ImVec2 button(int i) const { return ImVec2(origin().x + column() + 8 + 15, top() + 30 + 30 * i + 12); }
};

TEST(CodecsSection, MovesTheSelectedCodecAndTheSelectionFollowsIt) {
  using C = CodecId;
  Codecs page;
  page.click(page.button(2));  // nothing selected: nothing moves
  EXPECT_THAT(page.app().settings.codecs, ElementsAre(C::Opus, C::G722, C::Pcma, C::Pcmu));
  page.click(page.enabled(3));
  EXPECT_EQ(page.app().selected_codec, C::Pcmu);
  // Three clicks take Pcmu from the last place to the first. The fourth shows that a move at the
  // top does nothing, and each of them works without selecting again.
  for (int i = 0; i < 4; ++i) page.click(page.button(2));  // up, to the top and no further
  EXPECT_THAT(page.app().settings.codecs, ElementsAre(C::Pcmu, C::Opus, C::G722, C::Pcma));
  EXPECT_TRUE(page.apply_offered());

  // Pcmu is now first, which pushed Opus to the second row.
  page.click(page.enabled(1));  // Opus
  page.click(page.button(1));   // remove
  EXPECT_THAT(page.app().settings.codecs, ElementsAre(C::Pcmu, C::G722, C::Pcma));
  EXPECT_EQ(page.app().selected_codec, C::Opus);  // now in Available
  page.click(page.button(3));  // down: not enabled, nothing
  page.click(page.button(0));  // add: at the end
  // Opus comes back at the end and not in its former second place.
  EXPECT_THAT(page.app().settings.codecs, ElementsAre(C::Pcmu, C::G722, C::Pcma, C::Opus));
  // The codec list sits 30 + 4 * 30 below the top at its longest (the buttons).
  EXPECT_TRUE(page.click_apply(fonts::text_size("Available", 11).y + 6 + 158));
  EXPECT_FALSE(page.apply_offered());
}

TEST(CodecsSection, TheLastCodecStays) {
  using C = CodecId;
  Codecs page;
  // Three rounds remove Opus, G722 and Pcma, and the fourth tries the last codec in vain. Row 0 is
  // clicked again each time because the selection stays with the codec that was just removed.
  for (int i = 0; i < 4; ++i) {
    page.click(page.enabled(0));
    page.click(page.button(1));
  }
  EXPECT_THAT(page.app().settings.codecs, ElementsAre(C::Pcmu));
  // Available now holds Opus, G722 and Pcma, so row 1 is G722.
  page.click(page.available(1));  // G.722, second of the fixed order
  page.click(page.button(0));
  EXPECT_THAT(page.app().settings.codecs, ElementsAre(C::Pcmu, C::G722));
}

// ---- Calls

struct Calls : Section {
  explicit Calls(Settings s = alice(), std::optional<std::string> password = "secret")
      : Section(SettingsSection::Calls, std::move(s), std::move(password)) {}
  ImVec2 check(int line) const { return section_check(top(), line); }
  ImVec2 delay() const {
    // The delay field follows the Auto-answer label on the first line, so its place depends on the
    // label's measured width.
    return ImVec2(origin().x + 26 + 6 + fonts::text_size("Auto-answer", 13).x + 4 + 40, top() + 13);
  }
  float grid_top() const { return top() + 3 * kRowStep + 4; }
};

TEST(CallsSection, AutoAnswerAndDoNotDisturbAreSentAtOnce) {
  Calls page;
  page.click(page.check(0));
  EXPECT_TRUE(page.app().settings.auto_answer);
  page.click(page.check(1));
  EXPECT_TRUE(page.app().settings.dnd);
  page.click(page.check(1));
  EXPECT_THAT(page.f.command_summary(), ElementsAre("AutoAnswer on", "Dnd on", "Dnd off"));
  // Auto-answer is still on here and the key has not changed. Do not disturb is back off, so this
  // line says nothing about it.
  EXPECT_FALSE(page.apply_offered());
  page.click(page.check(2));  // call waiting waits for Apply
  EXPECT_TRUE(page.app().settings.call_waiting);
  EXPECT_TRUE(page.apply_offered());
}

// The command does not depend on a registration: with no password there is no applied key, yet the
// switch is sent.
TEST(CallsSection, DoNotDisturbIsSentWhileUnregisteredToo) {
  Calls page(alice(), std::nullopt);
  page.click(page.check(1));
  EXPECT_THAT(page.f.command_summary(), ElementsAre("Dnd on"));
}

TEST(CallsSection, TheDelayIsEditableOnlyWithAutoAnswerAndStaysWithinItsLimits) {
  Calls page;
  // The same typing is tried with the field disabled and then enabled. First 30 is ignored and the
  // delay stays 0; later 500 is brought down to 120.
  page.enter_number(page.delay(), "30");
  EXPECT_EQ(page.app().settings.auto_answer_delay, 0u);  // disabled
  page.click(page.check(0));
  page.enter_number(page.delay(), "500");
  EXPECT_EQ(page.app().settings.auto_answer_delay, 120u);
  // The delay needs Apply, although the auto-answer switch beside it is sent at once.
  EXPECT_TRUE(page.apply_offered());
  page.click(page.check(0));  // off again: the value stays
  EXPECT_EQ(page.app().settings.auto_answer_delay, 120u);
}

TEST(CallsSection, ForwardingIsOfferedOnlyOnceItHasATarget) {
  Calls page;
  page.choose(page.section_field(page.grid_top(), 2), 1);  // Always
  EXPECT_EQ(page.app().settings.forward, ForwardSetting::Always);
  // Forwarding with an empty target leaves the key as it was, so there is nothing to apply until a
  // target is typed. The text is stored with its spaces.
  EXPECT_FALSE(page.apply_offered());
  page.click(page.section_field(page.grid_top(), 3));
  page.type("  200  ");
  EXPECT_EQ(page.app().settings.forward_to, "  200  ");
  EXPECT_TRUE(page.apply_offered());

  page.choose(page.section_field(page.grid_top(), 2), 2);  // No answer: the seconds beside a narrower target
  // The seconds take the right end of the target's row, so the click is measured from the right
  // edge. The typed 2 is raised to the minimum of 5.
  page.enter_number(page.section_field(page.grid_top(), 3, page.field_width() - 28), "2");
  EXPECT_EQ(page.app().settings.forward_secs, 5u);

  page.choose(page.section_field(page.grid_top(), 2), 0);  // Off keeps the target and the seconds
  EXPECT_EQ(page.app().settings.forward_to, "  200  ");
  EXPECT_EQ(page.app().settings.forward_secs, 5u);
  // The Recordings row moved up into the Forward to row's place.
  page.f.file_dialog().answers.push_back(std::optional<fs::path>("/data/rec"));
  page.click(page.section_field(page.grid_top(), 3, page.field_width() - 64 + 4 + 14));
  EXPECT_EQ(page.app().settings.record_dir, "/data/rec");
}

TEST(CallsSection, TheRecordingsFolderComesFromTheFolderDialog) {
  Calls page;
  // Forwarding is off by default, so there is no target row and Recordings is the fourth row. The
  // layout stays the same throughout the test, so both positions can be worked out once.
  const ImVec2 choose = page.section_field(page.grid_top(), 3, page.field_width() - 64 + 4 + 14);
  const ImVec2 clear = page.section_field(page.grid_top(), 3, page.field_width() - 14);
  page.f.file_dialog().answers.push_back(std::optional<fs::path>("/data/rec"));
  page.click(choose);
  ASSERT_EQ(page.f.file_dialog().requests.size(), 1u);
  EXPECT_EQ(page.f.file_dialog().requests[0].kind, platform::DialogRequest::Kind::Folder);
  EXPECT_EQ(page.app().settings.record_dir, "/data/rec");
  EXPECT_TRUE(page.apply_offered());
  page.click(choose);  // cancelled
  EXPECT_EQ(page.app().settings.record_dir, "/data/rec");
  page.click(clear);
  EXPECT_EQ(page.app().settings.record_dir, "");
  // An empty folder is what was applied at the start, so clearing brings the key back and the
  // offer ends.
  EXPECT_FALSE(page.apply_offered());
  // Record calls, under the grid, is read when a call connects.
  page.click(page.section_check(page.grid_top() + 4 * kRowStep, 0));
  EXPECT_TRUE(page.app().settings.record_calls);
  EXPECT_FALSE(page.apply_offered());
}

// ---- Network

TEST(NetworkSection, NumberFieldsKeepTheirLimits) {
  Section page(SettingsSection::Network);
  // Row 3 holds two port fields, and x picks one: the second starts kNumberWidth + 4 + 5 + 4 from
  // the left. The lower RTP port stops at 65534 and the upper one may reach 65535. A local port of
  // 0 is accepted as it is.
  const struct {
    int row;
    float x;
    std::string typed;
    std::function<std::uint32_t(const Settings&)> value;
    std::uint32_t expected;
  } cases[] = {
      {0, 20, "30", [](const Settings& s) { return s.expires; }, 60},
      {0, 20, "100000", [](const Settings& s) { return s.expires; }, 86400},
      {2, 20, "0", [](const Settings& s) { return s.active_profile().local_port; }, 0},
      {2, 20, "70000", [](const Settings& s) { return s.active_profile().local_port; }, 65535},
      {3, 20, "65535", [](const Settings& s) { return s.active_profile().rtp_port_min; }, 65534},
      {3, kNumberWidth + 4 + 5 + 4 + 20, "65535", [](const Settings& s) { return s.active_profile().rtp_port_max; },
       65535},
      {4, 20, "7200", [](const Settings& s) { return s.active_profile().keepalive_secs; }, 3600},
  };
  // One page serves all the cases, so the edits add up, and the check after the loop sees them
  // together.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    page.enter_number(page.section_field(page.top(), c.row, c.x), c.typed);
    EXPECT_EQ(c.value(page.app().settings), c.expected);
  }
  EXPECT_TRUE(page.apply_offered());
}

TEST(NetworkSection, SpacesAroundTheStunServerOfferNothing) {
  Section page(SettingsSection::Network);
  page.click(page.section_field(page.top(), 5));
  page.type("  ");
  EXPECT_EQ(page.app().active_profile().stun_server, "  ");
  EXPECT_FALSE(page.apply_offered());
  // No click comes before this, so the field still has the keyboard and the name joins the two
  // spaces already there.
  page.type("stun.example.com");
  EXPECT_TRUE(page.apply_offered());
}

TEST(NetworkSection, EditsTheActiveAccountExpiresIsCommon) {
  Settings s = alice();
  // The second account is a copy of the first with another user name, so any later difference
  // between them comes from the clicks.
  Profile home = s.profiles[0];
  home.username = "bob";
  s.profiles.push_back(home);
  Section page(SettingsSection::Network, s, std::nullopt);
  page.app().settings.active = 1;
  // The active account was changed behind the page's back, so a frame is drawn to show the second
  // account before its controls are used.
  page.draw();
  page.choose(page.section_field(page.top(), 1), 1);  // TCP
  page.click(ImVec2(page.section_check(page.top() + 7 * kRowStep, 0).x + 86, page.section_check(page.top() + 7 * kRowStep, 0).y));  // DNS SRV
  page.click(ImVec2(page.section_check(page.top() + 8 * kRowStep, 0).x + 86, page.section_check(page.top() + 8 * kRowStep, 0).y));  // rport
  page.enter_number(page.section_field(page.top(), 0), "600");
  const Settings& after = page.app().settings;
  EXPECT_EQ(after.profiles[1].transport, ua::TransportSetting::Tcp);
  EXPECT_TRUE(after.profiles[1].srv_lookup);
  EXPECT_FALSE(after.profiles[1].rport);
  // The first account keeps UDP and rport, which shows that the edits went to the active account
  // alone. Expires has one value for both.
  EXPECT_EQ(after.profiles[0].transport, ua::TransportSetting::Udp);
  EXPECT_TRUE(after.profiles[0].rport);
  EXPECT_EQ(after.expires, 600u);
}

// ---- App

struct AppSection : Section {
  // Both variables point into a temporary directory, so the startup files do not land in the real
  // user's folders. They are set after the base has drawn its first frame, but before any test
  // clicks the box that writes the files.
  AppSection() : Section(SettingsSection::App) {
    env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", (home / "config").string());
  }
  ImVec2 check(int row) const {
    const ImVec2 box = section_check(top() + row * kRowStep, 0);
    return ImVec2(box.x + 86, box.y);
  }
  // Declared before env so that it is destroyed after it: the directory still exists while the
  // environment object is being torn down.
  zp::test::TempDir home;
  zp::test::ScopedEnv env;
};

TEST(AppSectionTest, NoneOfItOffersApply) {
  AppSection page;
  page.choose(page.section_field(page.top(), 0), 1);
  EXPECT_EQ(page.app().settings.theme, settings::Theme::Light);
  // Row 2 is left out because it writes startup files, which the next test covers. Rows 1 and 3
  // start on and row 4 starts off, so one click each gives the values below.
  for (int row : {1, 3, 4}) page.click(page.check(row));
  page.choose(page.section_field(page.top(), 5), 1);
  const Settings& s = page.app().settings;
  EXPECT_FALSE(s.sounds);
  EXPECT_FALSE(s.bring_to_front);
  EXPECT_TRUE(s.log_to_file);
  EXPECT_EQ(s.update_check, settings::UpdateCheck::Daily);
  EXPECT_FALSE(page.apply_offered());
  EXPECT_THAT(page.f.command_summary(), IsEmpty());
}

TEST(AppSectionTest, RunAtStartupWritesAndRemovesTheStartupFiles) {
  AppSection page;
  // Both the macOS and the XDG file are expected whatever system runs the test. The first is
  // placed under HOME, the second under XDG_CONFIG_HOME.
  const fs::path agent = page.home / "Library/LaunchAgents/com.zemtal.phone.plist";
  const fs::path autostart = page.home / "config/autostart/zemtalPhone.desktop";
  page.click(page.check(2));
  EXPECT_TRUE(page.app().settings.run_at_startup);
  EXPECT_TRUE(fs::exists(agent));
  EXPECT_TRUE(fs::exists(autostart));
  page.click(page.check(2));
  EXPECT_FALSE(page.app().settings.run_at_startup);
  EXPECT_FALSE(fs::exists(agent));
  EXPECT_FALSE(fs::exists(autostart));
}

TEST(AppSectionTest, RunAtStartupWithoutAHomeLogsAndKeepsTheBox) {
  AppSection page;
  // The variable is read when the box is clicked, so unsetting it after the page is built still
  // causes the failure. The setting stays on and the reason goes to the log.
  page.env.unset("HOME");
  page.click(page.check(2));
  EXPECT_TRUE(page.app().settings.run_at_startup);
  ASSERT_FALSE(page.app().log_lines.lines().empty());
  EXPECT_THAT(page.app().log_lines.lines().back(), testing::EndsWith("[ERR] run at startup: HOME is not set"));
}

TEST(AppSectionTest, TheCaptionShowsTheLogFileOnceItIsWritten) {
  AppSection page;
  // With file logging off the caption gives the data folder, and once row 4 is ticked it gives the
  // file itself.
  EXPECT_EQ(log_caption(page.app()), path_text(page.f.dir() / "data"));
  page.click(page.check(4));
  EXPECT_EQ(log_caption(page.app()), path_text(page.f.dir() / "data/zemtalPhone.log"));
  page.app().log("[APP] hello");
  std::ifstream in(page.f.dir() / "data/zemtalPhone.log");
  std::string line;
  std::getline(in, line);
  // The written line has more text in front of the message, so just its end is compared.
  EXPECT_THAT(line, testing::EndsWith(" [APP] hello"));
}

}  // namespace
}  // namespace zp::gui::app
