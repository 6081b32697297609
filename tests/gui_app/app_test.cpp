// The application without a window: start-up, the worker's events, the
// call view, the history, tones, the keyboard and the account operations,
// through a real App whose bridge the test holds.
#include "gui_app/app_fixture.h"

#include "support/scoped_env.h"

#include "gui/settings/keychain.h"
#include "gui/settings/persist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using settings::CallRecord;
using settings::Direction;
using settings::Profile;
using settings::Settings;
using test::AppFixture;
using test::Keys;
using test::Given;
using testing::ElementsAre;
using testing::IsEmpty;
using ua::CallState;
using ua::RegState;
using ua::UaEvent;

// Builds settings with a single profile. The defaults give an account that is complete, remembered
// and onboarded, so a test overrides only the argument it is about. The password is not part of
// the settings: a test hands it to the fixture as the third member of Given, and leaving it out
// there means that none is stored.
Settings with_account(std::string user = "alice", std::string server = "pbx.example.com", bool remember = true,
                      bool onboarded = true) {
  Settings s;
  Profile p = Profile::custom();
  p.name = "Work";
  p.server = std::move(server);
  p.username = std::move(user);
  p.remember_password = remember;
  s.profiles.push_back(p);
  s.onboarded = onboarded;
  return s;
}

// A history entry with a fixed start time and no display name. Leaving the duration out makes a
// call nobody talked in, which is not the same as a duration of 0: an answered call that ended at
// once has 0.
CallRecord record(Direction d, std::string remote, std::optional<std::uint64_t> duration = std::nullopt) {
  return CallRecord{d, std::move(remote), std::nullopt, 1'700'000'000, duration};
}

// ---- Start-up

TEST(AppStart, FirstPageAndRegistrationByWhatIsStored) {
  // Each row pairs what is stored with the first page and the exact commands of start-up. Start is
  // expected only when the server and user name are not blank and a kept password was found. In
  // the second row a password is in the keychain, yet remember_password is false, so it must not
  // be used and the account form is shown.
  struct Case {
    std::string name;
    std::optional<Settings> settings;
    std::optional<std::string> password;
    Page page;
    std::vector<std::string> commands;
  } cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, Page::SignIn, {"ListDevices"}},
      {"account, onboarded, password not kept", with_account("alice", "pbx.example.com", false), "secret",
       Page::Account, {"ListDevices"}},
      {"account with its password", with_account(), "secret", Page::Dial,
       {"ListDevices", "Start alice", "SetAllowed "}},
      {"account, password kept but none stored", with_account(), std::nullopt, Page::Account, {"ListDevices"}},
      {"not onboarded, no password", with_account("alice", "pbx.example.com", true, false), std::nullopt,
       Page::SignIn, {"ListDevices"}},
      {"blank user name", with_account("   "), "secret", Page::SignIn, {"ListDevices"}},
      {"blank server", with_account("alice", " \t"), "secret", Page::SignIn, {"ListDevices"}},
  };
  // Start-up happens while the fixture is built, so every row gets a fixture of its own and is
  // checked before any event or frame is sent.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f(Given{c.settings, {}, c.password});
    EXPECT_EQ(f.app().page, c.page);
    EXPECT_EQ(f.command_summary(), c.commands);
  }
}

// Stored volumes outside the range are brought to its nearest end before the audio side can read
// them: 2.0 becomes 1.5 and -1.0 becomes 0.0. The players get their device before anything else,
// which is why front() is the entry to look at.
TEST(AppStart, VolumesAreClampedAndTheRingerFollowsTheOutput) {
  Settings s = with_account();
  s.speaker_volume = 2.0f;
  s.mic_volume = -1.0f;
  s.output_device = "Speakers";
  AppFixture f(Given{s, {}, std::nullopt});
  EXPECT_EQ(f.app().controls->speaker_volume.load(), 1.5f);
  EXPECT_EQ(f.app().controls->mic_volume.load(), 0.0f);
  // Each player was opened on its device: the ringer on the output when no
  // ring device is set.
  EXPECT_EQ(f.call_tones().summary().front(), "Device Speakers");
  EXPECT_EQ(f.ringer().summary().front(), "Device Speakers");
  // The device is chosen at start-up, so the ring device needs a second App. Its output is still
  // "Speakers", which shows that a ring device of its own wins over the output.
  s.ring_device = "Bell";
  AppFixture g(Given{s, {}, std::nullopt});
  EXPECT_EQ(g.ringer().summary().front(), "Device Bell");
}

TEST(AppStart, RunAtStartupWritesTheLaunchAgent) {
  Settings s = with_account();
  s.run_at_startup = true;
  // The directory and the environment are declared before the fixture for two reasons: start-up
  // writes the file, so HOME must already point into the temporary directory, and locals are
  // destroyed in reverse order, so the App is gone before the environment and the directory are.
  // Without the redirection the test would write into the real home directory.
  zp::test::TempDir home;
  zp::test::ScopedEnv env;
  env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", (home.path() / "config").string());
  AppFixture f(Given{s, {}, std::nullopt});
  EXPECT_TRUE(std::filesystem::exists(home.path() / "Library/LaunchAgents/com.zemtal.phone.plist"));
}

// ---- Registration events

TEST(AppEvents, RegistrationStatesAndTheNotice) {
  // With nothing stored the App starts on the sign-in page, and that is the starting point needed
  // here: a successful registration has to move it to the dial page, mark the user as onboarded
  // and ask for the keyboard focus.
  AppFixture f;
  ASSERT_EQ(f.app().page, Page::SignIn);
  f.ua(UaEvent{UaEvent::Registration{RegState{RegState::Registering{}}}});
  EXPECT_TRUE(f.app().reg_state.get<RegState::Registering>());
  // Contains and not ElementsAre, because other repaints may have been asked for as well. What
  // matters is that the registering state asks for another one in 50 ms.
  EXPECT_THAT(f.window().repaints, testing::Contains(50ms));
  f.ua(UaEvent{UaEvent::Registration{RegState{RegState::Failed{"408 No response"}}}});
  EXPECT_EQ(f.app().notice, "408 No response");
  // Success takes the earlier failure's text away. If it stayed, the window would show "408 No
  // response" next to a registered account.
  f.registered();
  EXPECT_EQ(f.app().notice, std::nullopt);
  EXPECT_TRUE(f.app().settings.onboarded);
  EXPECT_EQ(f.app().page, Page::Dial);
  EXPECT_TRUE(f.app().focus_field);
}

// Signing out (the window's Unregister, whose stop ends in Unregistered)
// takes a registration failure's notice away; a notice the worker sent
// after the failure stays.
TEST(AppEvents, UnregisteredClearsTheRegistrationFailure) {
  // The two rows pull in opposite directions. Clearing the notice on each Unregistered would fail
  // the second row, and never clearing it would fail the first, so the App has to tell a
  // registration failure's notice from a later one.
  const struct {
    const char* name;
    std::optional<std::string> later_notice;
    std::optional<std::string> left;
  } cases[] = {
      {"the failure alone", std::nullopt, std::nullopt},
      {"a notice after it", "Not registered", "Not registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f(Given{with_account(), {}, "secret"});
    f.ua(UaEvent{UaEvent::Registration{RegState{RegState::Registering{}}}});
    f.ua(UaEvent{UaEvent::Registration{RegState{RegState::Failed{"403 Forbidden"}}}});
    ASSERT_EQ(f.app().notice, "403 Forbidden");
    // The later notice takes the place of "403 Forbidden" before Unregistered arrives, so what
    // must survive is the worker's text and not the failure's.
    if (c.later_notice) f.event(GuiEvent{GuiEvent::Notice{*c.later_notice}});
    f.ua(UaEvent{UaEvent::Registration{RegState{RegState::Unregistered{}}}});
    EXPECT_TRUE(f.app().reg_state.get<RegState::Unregistered>());
    EXPECT_EQ(f.app().notice, c.left);
  }
}

TEST(AppEvents, NoticesAreLoggedAndShown) {
  AppFixture f;
  f.event(GuiEvent{GuiEvent::Notice{"Not registered"}});
  EXPECT_EQ(f.app().notice, "Not registered");
  // An assertion that stops the test, because back() on an empty list is undefined. The match is
  // on the end of the line only, which leaves whatever precedes the [ERR] tag open.
  ASSERT_FALSE(f.app().log_lines.lines().empty());
  EXPECT_THAT(f.app().log_lines.lines().back(), testing::EndsWith("[ERR] Not registered"));
}

TEST(AppEvents, DeviceListsReplaceTheOldOnes) {
  AppFixture f;
  f.event(GuiEvent{GuiEvent::Devices{{"Mic"}, {"Speaker", "Headset"}}});
  EXPECT_THAT(f.app().input_devices, ElementsAre("Mic"));
  EXPECT_THAT(f.app().output_devices, ElementsAre("Speaker", "Headset"));
  // Two empty lists are a valid report, as when the last device is unplugged. They must empty the
  // stored lists too: an App that appended, or that skipped empty lists, would go on offering
  // "Mic".
  f.event(GuiEvent{GuiEvent::Devices{{}, {}}});
  EXPECT_THAT(f.app().input_devices, IsEmpty());
}

// ---- Calls

// An App with a registered account and no call.
void make_registered(AppFixture& f) {
  (void)f.commands();
  // The start-up commands are drained just before this, so a later comparison does not find "Start
  // alice" among the commands it expects.
  f.registered();
}

// The base for tests that need an account able to call: it has a stored password, so start-up has
// already sent Start, and the constructor then reports the registration. googletest builds a new
// object for each test, so no call, tone or history entry carries over from one to the next.
class AppCall : public ::testing::Test {
 protected:
  AppCall() : f(Given{with_account(), {}, "secret"}) { make_registered(f); }
  // Forgets the commands and the sounds so far, so that an exact list in an expectation holds only
  // what the following events cause. The window's records of repaints and attention are left
  // alone; tests that compare repaints exactly clear those themselves.
  void clear() {
    (void)f.commands();
    f.call_tones().clear();
    f.ringer().clear();
  }
  AppFixture f;
};

// Follows an outgoing call through its whole life. The entry is written when the call ends, and
// the allow list is sent again at that moment because the history it is drawn from has grown:
// "SetAllowed 200" has the bare user part, without host or transport parameter.
TEST_F(AppCall, AnsweredOutgoingCallIsAnEntryWithItsDuration) {
  clear();
  f.call(CallState{CallState::Dialing{"sip:200@pbx.example.com;transport=tcp"}});
  EXPECT_TRUE(f.app().call_view.is<CallView::Dialing>());
  f.call(CallState{CallState::Ringing{}});
  EXPECT_EQ(f.app().call_view, (CallView{CallView::Ringing{"sip:200@pbx.example.com;transport=tcp", false}}));
  f.call(CallState{CallState::Connected{"sip:200@pbx.example.com"}});
  // The clock is the fixture's, so the 65 seconds pass at once and the duration is exactly 65. All
  // of them lie between Connected and Ended.
  f.advance(65s);
  f.call(CallState{CallState::Ended{"Hung up", std::nullopt}});
  ASSERT_EQ(f.app().history.size(), 1u);
  EXPECT_EQ(f.app().history[0].direction, Direction::Outgoing);
  EXPECT_EQ(f.app().history[0].duration, 65u);
  EXPECT_EQ(f.command_summary(), (std::vector<std::string>{"SetAllowed 200"}));
  EXPECT_THAT(f.call_tones().summary(),
              ElementsAre("Stop", "Ringback", "Stop", "Stop", "Ended"));
  const auto* ended = f.app().call_view.get<CallView::Ended>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->text, "Hung up");
  EXPECT_FALSE(ended->failed);
  // The banner names the remote as Connected reported it. The address given when dialling still
  // had ";transport=tcp", so a view that kept the first address would fail here.
  EXPECT_EQ(ended->remote, "sip:200@pbx.example.com");
}

// The status code is added in parentheses when there is one. 486 counts as a failure, while 487
// does not, since it stands for a call that was cancelled, and neither does an end without a code.
TEST_F(AppCall, EndBannersAndTheirColour) {
  struct Case {
    CallState::Ended end;
    std::string text;
    bool failed;
  } cases[] = {
      {CallState::Ended{"Busy", 486}, "Busy (486)", true},
      {CallState::Ended{"Cancelled", 487}, "Cancelled (487)", false},
      {CallState::Ended{"Hung up", std::nullopt}, "Hung up", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    f.call(CallState{CallState::Dialing{"sip:300@h"}});
    f.call(CallState{c.end});
    const auto* ended = f.app().call_view.get<CallView::Ended>();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->text, c.text);
    EXPECT_EQ(ended->failed, c.failed);
    EXPECT_EQ(f.app().history.front().duration, std::nullopt);
    // Two seconds outlast the banner, and the frame then returns the view to idle, so the next row
    // starts without a call. Advancing the clock alone is not enough, as the view changes when a
    // frame is drawn.
    f.advance(2s);
    f.frame();
  }
}

// The banner stays for 1800 ms. After 1000 ms a frame must ask for the next one in the remaining
// 800 ms, because an idle window asks for no frames by itself and the banner would otherwise stay
// until some input came. Once it has gone, nothing more is asked for.
TEST_F(AppCall, TheBannerGoesAfterItsTimeAndAsksForTheRepaintThatEndsIt) {
  f.call(CallState{CallState::Dialing{"sip:300@h"}});
  f.call(CallState{CallState::Ended{"Hung up", std::nullopt}});
  // The events may have asked for repaints of their own. They are dropped so that the list holds
  // only what the frame below asks for.
  f.window().repaints.clear();
  f.advance(1000ms);
  f.frame();
  EXPECT_TRUE(f.app().call_view.is<CallView::Ended>());
  EXPECT_THAT(f.window().repaints, ElementsAre(800ms));
  f.window().repaints.clear();
  f.advance(800ms);
  f.frame();
  EXPECT_TRUE(f.app().call_view.idle());
  EXPECT_THAT(f.window().repaints, IsEmpty());
}

TEST_F(AppCall, RepaintsWhileSomethingMovesByItself) {
  struct Case {
    std::string name;
    std::function<void(AppFixture&)> enter;
    std::chrono::milliseconds every;
  } cases[] = {
      {"dialing", [](AppFixture& f) { f.call(CallState{CallState::Dialing{"sip:1@h"}}); }, 33ms},
      {"ringing in", [](AppFixture& f) { f.ua(UaEvent{UaEvent::Incoming{"sip:2@h", std::nullopt}}); }, 33ms},
      {"connected", [](AppFixture& f) { f.call(CallState{CallState::Connected{"sip:2@h"}}); }, 250ms},
  };
  // The rows share one App and run in order without ending a call in between, so each state is
  // entered from the one before. The moving screens ask for a frame every 33 ms; a connected call
  // needs only one every 250 ms.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.enter(f);
    f.window().repaints.clear();
    f.frame();
    EXPECT_THAT(f.window().repaints, ElementsAre(c.every));
  }
  // Idle and registered: no frame is asked for.
  f.call(CallState{CallState::Ended{"Hung up", std::nullopt}});
  f.advance(2s);
  f.frame();
  // The frame before this one took the end banner away. Only a second frame, starting from an idle
  // view, shows that the App has come to rest.
  f.window().repaints.clear();
  f.frame();
  EXPECT_THAT(f.window().repaints, IsEmpty());
}

TEST_F(AppCall, IncomingCallRingsAndAsksForAttention) {
  clear();
  f.ua(UaEvent{UaEvent::Incoming{"sip:300@h", "Bob"}});
  EXPECT_EQ(f.app().call_view, (CallView{CallView::Incoming{"sip:300@h", "Bob"}}));
  // The order matters: the device and the volume are set before the ring starts, so the ring is
  // not heard on the wrong device or at an old volume.
  EXPECT_THAT(f.ringer().summary(), ElementsAre("Device -", "Volume 0.80", "Ring"));
  EXPECT_THAT(f.window().attention, ElementsAre(Attention::Critical));
  EXPECT_EQ(f.window().restored, 1);
  EXPECT_EQ(f.window().focused, 1);
  // Answered: the entry is Incoming with a duration, the view keeps the name.
  f.call(CallState{CallState::Connected{"sip:300@h"}});
  // Connected carries only the address. The name "Bob" came with Incoming and has to be carried
  // over from there.
  EXPECT_EQ(f.app().call_view.get<CallView::Connected>()->display, "Bob");
  f.advance(3s);
  f.call(CallState{CallState::Ended{"Remote hangup", std::nullopt}});
  EXPECT_EQ(f.app().history[0].direction, Direction::Incoming);
  EXPECT_EQ(f.app().history[0].duration, 3u);
  // An incoming call that was answered puts the caller on the allow list. An incoming call without
  // a duration does not, as the test of declined and missed calls shows.
  EXPECT_EQ(f.command_summary(), (std::vector<std::string>{"SetAllowed 300"}));
}

// A caller who hangs up while our media still starts: the user agent
// reports the answered call connected, then its end, all before the next
// frame. It is an answered call of no length, and its end shows as any.
TEST_F(AppCall, ACallEndedAsItConnectsIsAnsweredNotMissed) {
  f.ua(UaEvent{UaEvent::Incoming{"sip:300@h", "Bob"}});
  // Drops the "Ring" and all that came before it, so the "Stop" looked for at the end must come
  // from the connect or from the end.
  clear();
  // Both events are sent first and a single frame follows, so the App handles them back to back
  // with no frame drawn while the call is connected. Code that relied on a frame to note the
  // answer would store this call as missed.
  f.send_event(GuiEvent{GuiEvent::Ua{UaEvent{UaEvent::Call{CallState{CallState::Connected{"sip:300@h"}}}}}});
  f.send_event(GuiEvent{
      GuiEvent::Ua{UaEvent{UaEvent::Call{CallState{CallState::Ended{"Remote hangup", std::nullopt}}}}}});
  f.frame();
  ASSERT_EQ(f.app().history.size(), 1u);
  // The duration is 0 and not empty: the call was answered but had no length. The clock has not
  // moved, so the start equals the current time.
  EXPECT_EQ(f.app().history[0],
            (settings::CallRecord{Direction::Incoming, "sip:300@h", "Bob", f.unix_now(), 0}));
  const auto* ended = f.app().call_view.get<CallView::Ended>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->text, "Remote hangup");
  EXPECT_FALSE(ended->failed);
  EXPECT_EQ(ended->remote, "sip:300@h");
  EXPECT_THAT(f.ringer().summary(), testing::Contains("Stop"));
}

// An unanswered incoming call is stored as Incoming only when the user turned it down, and that
// takes both the reason "Declined" and the status 486. "Busy" with 486 and "Declined" without a
// status each match just one half, so they count as missed.
TEST_F(AppCall, DeclinedIsAnsweredAndOtherUnansweredEndsAreMissed) {
  struct Case {
    CallState::Ended end;
    Direction stored;
  } cases[] = {
      {CallState::Ended{"Declined", 486}, Direction::Incoming},
      {CallState::Ended{"Missed", 487}, Direction::Missed},
      {CallState::Ended{"Busy", 486}, Direction::Missed},
      {CallState::Ended{"Declined", std::nullopt}, Direction::Missed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end.reason);
    f.ua(UaEvent{UaEvent::Incoming{"sip:400@h", std::nullopt}});
    f.call(CallState{c.end});
    EXPECT_EQ(f.app().history[0].direction, c.stored);
    EXPECT_EQ(f.app().history[0].duration, std::nullopt);
    f.advance(2s);
    f.frame();
  }
  // None of them lets the caller in.
  f.call(CallState{CallState::Dialing{"sip:1@h"}});
  (void)f.commands();
  f.call(CallState{CallState::Ended{"Busy", 486}});
  // The history now holds four entries for 400, one of them the declined call stored as Incoming,
  // and none of them has a duration. Only 1 is sent, since an outgoing call counts even when it
  // ended busy.
  EXPECT_EQ(f.command_summary(), (std::vector<std::string>{"SetAllowed 1"}));
}

// A Ringing that arrives when there is no call must not create one. During a call, Progress sets
// the early-media flag of the ringing view and stops the local ringback, which would otherwise
// play over the sound coming from the far end.
TEST_F(AppCall, LateProvisionalsChangeNothingAndEarlyMediaSilencesTheRingback) {
  f.call(CallState{CallState::Ringing{}});
  EXPECT_TRUE(f.app().call_view.idle());
  f.call(CallState{CallState::Dialing{"sip:1@h"}});
  f.call(CallState{CallState::Ringing{}});
  clear();
  f.call(CallState{CallState::Progress{}});
  EXPECT_EQ(f.app().call_view, (CallView{CallView::Ringing{"sip:1@h", true}}));
  EXPECT_THAT(f.call_tones().summary(), ElementsAre("Stop"));
}

// An end without a call still shows its banner, with an empty remote. It adds no history entry,
// and with the history unchanged no allow list is sent.
TEST_F(AppCall, EndWithNoCallAddsNothing) {
  clear();
  f.call(CallState{CallState::Ended{"Hung up", std::nullopt}});
  EXPECT_TRUE(f.app().history.empty());
  EXPECT_TRUE(f.commands().empty());
  EXPECT_EQ(f.app().call_view.get<CallView::Ended>()->remote, "");
}

TEST_F(AppCall, SoundsOffPlaysNothingButStillAsksForAttention) {
  f.app().settings.sounds = false;
  clear();
  f.ua(UaEvent{UaEvent::Incoming{"sip:1@h", std::nullopt}});
  f.call(CallState{CallState::Connected{"sip:1@h"}});
  f.ua(UaEvent{UaEvent::Waiting{"sip:2@h", std::nullopt}});
  f.ua(UaEvent{UaEvent::WaitingGone{}});
  f.call(CallState{CallState::Ended{"Hung up", std::nullopt}});
  // Stopping a player is harmless and stays allowed with sounds off, so the loops accept any
  // number of "Stop" entries and reject everything else.
  for (const auto& t : f.call_tones().summary()) EXPECT_EQ(t, "Stop");
  for (const auto& t : f.ringer().summary()) EXPECT_EQ(t, "Stop");
  // The first request is the one for the incoming call. The waiting call comes later in the test
  // and may add a request of its own, so only the front is compared.
  EXPECT_EQ(f.window().attention.front(), Attention::Critical);
}

// The setting is read when the call connects, so switching it on just before is enough. The end of
// the call must withdraw the request and the start time together, or the next call would start out
// recording with the old time.
TEST_F(AppCall, RecordingFollowsTheSetting) {
  f.app().settings.record_calls = true;
  f.call(CallState{CallState::Connected{"sip:1@h"}});
  EXPECT_TRUE(f.app().controls->record.load());
  EXPECT_EQ(f.app().recording_since, f.now());
  f.call(CallState{CallState::Ended{"Hung up", std::nullopt}});
  EXPECT_FALSE(f.app().controls->record.load());
  EXPECT_EQ(f.app().recording_since, std::nullopt);
}

// The waiting call, the held call and the hold state are separate values, each changed by its own
// event. The steps are interleaved on purpose: Held comes while a call is waiting, and Hold comes
// while another call is held.
TEST_F(AppCall, WaitingHeldHoldAndTransferEvents) {
  f.call(CallState{CallState::Connected{"sip:1@h"}});
  clear();
  f.ua(UaEvent{UaEvent::Waiting{"sip:2@h", "Carol"}});
  EXPECT_EQ(f.app().waiting_call->remote, "sip:2@h");
  EXPECT_THAT(f.call_tones().summary(), ElementsAre("CallWaiting"));
  EXPECT_THAT(f.window().attention, ElementsAre(Attention::Informational));
  f.ua(UaEvent{UaEvent::Held{"sip:1@h"}});
  EXPECT_EQ(f.app().held_call, "sip:1@h");
  f.ua(UaEvent{UaEvent::WaitingGone{}});
  EXPECT_EQ(f.app().waiting_call, std::nullopt);
  f.ua(UaEvent{UaEvent::Hold{true}});
  EXPECT_TRUE(f.app().on_hold);
  f.ua(UaEvent{UaEvent::Held{std::nullopt}});
  EXPECT_EQ(f.app().held_call, std::nullopt);
  f.ua(UaEvent{UaEvent::TransferFailed{"486 Busy Here"}});
  ASSERT_TRUE(f.app().transfer_status);
  EXPECT_EQ(f.app().transfer_status->text, "Transfer failed: 486 Busy Here");
  // The failure text is shown for 4 seconds, counted from the event on the fixture's clock.
  EXPECT_EQ(f.app().transfer_status->until, f.now() + 4s);
}

// 51 missed calls are numbered 0 to 50 and the history keeps 50. New entries go to the front, so
// number 50 is first, number 1 is last and number 0 has been dropped.
TEST_F(AppCall, MissedCallsAndTheHistoryLimit) {
  for (int i = 0; i < 51; ++i) f.ua(UaEvent{UaEvent::Missed{"sip:" + std::to_string(i) + "@h", std::nullopt}});
  ASSERT_EQ(f.app().history.size(), 50u);
  EXPECT_EQ(f.app().history.front().remote, "sip:50@h");
  EXPECT_EQ(f.app().history.back().remote, "sip:1@h");
  EXPECT_EQ(f.app().history.front().direction, Direction::Missed);
  EXPECT_EQ(f.app().history.front().started, f.unix_now());
}

// ---- Ringtone

class AppRingtone : public AppCall {
 protected:
  // Writes the bytes into the fixture's directory and returns the path. The stream is a temporary
  // that is destroyed at the end of its statement, so the file is flushed and closed before the
  // path is handed out.
  std::string file(std::string name, const std::string& bytes) {
    const auto path = f.dir() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // Builds a silent mono PCM file at 8000 Hz with 16-bit samples: a header of 44 bytes, then two
  // zero bytes per sample. The sizes have to agree with the data. For 8000 samples the data is
  // 16000 bytes, the RIFF size is 36 + 16000 = 16036, and the file plays for one second.
  static std::string wav(std::size_t samples) {
    std::string data(samples * 2, '\0');
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    return "RIFF" + le32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
           le32(8000) + le32(16000) + le16(2) + le16(16) + "data" + le32(static_cast<std::uint32_t>(data.size())) + data;
  }
  // What the ringer was last told, which after an incoming call is the sound it plays. At least
  // one entry must exist, so this is called only after a ring.
  std::string rung() { return f.ringer().summary().back(); }
};

TEST_F(AppRingtone, AWavIsReadOnceAndWhatCannotBeReadFallsBackToTheRing) {
  // The blanks around the path are deliberate: they must be trimmed before the file is opened.
  f.app().settings.ringtone = "  " + file("ring.wav", wav(8000)) + " ";
  f.ua(UaEvent{UaEvent::Incoming{"sip:1@h", std::nullopt}});
  EXPECT_EQ(rung(), "Wav");
  // The audio is reached through a pointer, so the comparison below asks for the same object and
  // not merely for equal samples. That is how a second read of the file would show.
  const auto first = f.app().ringtone_cache->audio;
  f.call(CallState{CallState::Ended{"Missed", 487}});
  f.ua(UaEvent{UaEvent::Incoming{"sip:1@h", std::nullopt}});
  EXPECT_EQ(f.app().ringtone_cache->audio, first);  // not read again

  f.app().settings.ringtone = (f.dir() / "missing.wav").string();
  f.ua(UaEvent{UaEvent::Incoming{"sip:1@h", std::nullopt}});
  EXPECT_EQ(rung(), "Ring");
  // A path that cannot be read also empties the cache. Keeping the old audio there would let a
  // later ring play a file that is no longer the one chosen.
  EXPECT_FALSE(f.app().ringtone_cache);
  EXPECT_THAT(f.app().log_lines.lines().back(),
              testing::HasSubstr("[ERR] ringtone " + f.app().settings.ringtone + ": No such file or directory"));
}

// A FIFO would block the window's thread on open and read: it is not read.
TEST_F(AppRingtone, AFifoIsRefusedWithoutBlocking) {
  const auto fifo = f.dir() / "ring.fifo";
  // Nobody has this FIFO open for writing, so a plain open for reading would wait forever. If the
  // App tried it, the test would hang rather than fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  f.app().settings.ringtone = fifo.string();
  f.ua(UaEvent{UaEvent::Incoming{"sip:1@h", std::nullopt}});
  EXPECT_EQ(rung(), "Ring");
  EXPECT_THAT(f.app().log_lines.lines().back(), testing::HasSubstr("not a regular file"));
}

TEST_F(AppRingtone, OnlyTheHeadOfAHugeFileIsRead) {
  // 20 MiB of samples: the reader takes the first 16 MiB, which the WAV
  // reader accepts as a file cut short.
  f.app().settings.ringtone = file("big.wav", wav(10 * 1024 * 1024));
  f.ua(UaEvent{UaEvent::Incoming{"sip:1@h", std::nullopt}});
  EXPECT_EQ(rung(), "Wav");
  ASSERT_TRUE(f.app().ringtone_cache);
  // 16 MiB at two bytes a sample is 8 Mi samples at most. The header takes 44 of the bytes read,
  // so the real count is a little lower, hence the comparison with "at most".
  EXPECT_LE(f.app().ringtone_cache->audio->samples.size(), 8u * 1024 * 1024);
}

// ---- Keyboard

TEST_F(AppCall, TypingAndPastingIntoTheDialText) {
  f.app().page = Page::Dial;
  clear();
  Keys keys;
  // Typed text is taken as it is, including "-" and "a", but only the digits sound a tone: five
  // characters give three tones.
  keys.typed = {TextTyped{"12"}, TextTyped{"3-a"}};
  f.frame(keys);
  EXPECT_EQ(f.app().dial_text, "123-a");
  EXPECT_THAT(f.call_tones().summary(), ElementsAre("Dtmf 1", "Dtmf 2", "Dtmf 3"));
  Keys paste;
  paste.typed = {Pasted{"  +49 (30) 123-45 "}};
  f.frame(paste);
  // The paste replaced the earlier "123-a" instead of being added to it, and it lost its spaces,
  // brackets and hyphen while the leading plus was kept.
  EXPECT_EQ(f.app().dial_text, "+493012345");
  // Typing stops at 64 bytes; a paste has no limit.
  f.app().dial_text = std::string(63, '1');
  Keys more;
  // With 63 bytes in place only the "2" of "234" still fits, which gives 64. The text is cut at
  // the limit, not refused as a whole.
  more.typed = {TextTyped{"234"}};
  f.frame(more);
  EXPECT_EQ(f.app().dial_text.size(), 64u);
  Keys long_paste;
  long_paste.typed = {Pasted{std::string(100, '7')}};
  f.frame(long_paste);
  EXPECT_EQ(f.app().dial_text.size(), 100u);
}

TEST_F(AppCall, NothingActsFromHereWhileATextFieldHasTheKeyboard) {
  f.app().page = Page::Dial;
  Keys keys;
  // This flag says that a text field has the keyboard. The same keys would then act twice, once in
  // the field and once on the dial text or the page, so the App must leave all of them alone.
  keys.focused = true;
  keys.typed = {TextTyped{"5"}};
  keys.pressed = {AppKey::Escape, AppKey::Cmd4};
  f.frame(keys);
  EXPECT_EQ(f.app().dial_text, "");
  EXPECT_EQ(f.app().page, Page::Dial);
}

TEST_F(AppCall, DtmfInACallAndTheLast24Digits) {
  f.call(CallState{CallState::Connected{"sip:1@h"}});
  (void)f.commands();
  Keys keys;
  // The "x" is no DTMF key, so it is neither sent nor shown. The other two go out in the order
  // typed, one command each.
  keys.typed = {TextTyped{"5x#"}};
  f.frame(keys);
  EXPECT_EQ(f.command_summary(), (std::vector<std::string>{"Dtmf 5", "Dtmf #"}));
  EXPECT_EQ(f.app().dtmf_digits, "5#");
  for (int i = 0; i < 30; ++i) f.app().send_dtmf(static_cast<char>('0' + i % 10));
  // The 30 digits follow the "5#" from above, which makes 32 characters, and only the last 24 are
  // shown: those for i from 6 to 29. They start with 6789 and then run twice through 0 to 9.
  EXPECT_EQ(f.app().dtmf_digits, "678901234567890123456789");
}

TEST_F(AppCall, ShortcutsByCallView) {
  struct Case {
    std::string name;
    std::function<void(AppFixture&)> enter;
    std::set<AppKey> pressed;
    std::vector<std::string> sent;
  } cases[] = {
      {"escape while ringing out", [](AppFixture& f) { f.call(CallState{CallState::Dialing{"sip:1@h"}}); },
       {AppKey::Escape}, {"HangUp"}},
      {"enter and escape while ringing in",
       [](AppFixture& f) { f.ua(UaEvent{UaEvent::Incoming{"sip:1@h", std::nullopt}}); },
       {AppKey::Enter, AppKey::Escape}, {"Answer", "Decline"}},
      {"cmd+m in a call", [](AppFixture& f) { f.call(CallState{CallState::Connected{"sip:1@h"}}); },
       {AppKey::CmdM}, {"Mute on"}},
      {"cmd+m when idle", [](AppFixture&) {}, {AppKey::CmdM}, {}},
      {"enter with a blank dial text", [](AppFixture& f) { f.app().dial_text = "  "; }, {AppKey::Enter}, {}},
      {"enter with a number", [](AppFixture& f) { f.app().dial_text = " 123 "; }, {AppKey::Enter}, {"Dial 123"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a new App, since the call entered in one row would change what the keys mean
    // in the next.
    AppFixture fresh(Given{with_account(), {}, "secret"});
    make_registered(fresh);
    fresh.app().page = Page::Dial;
    c.enter(fresh);
    (void)fresh.commands();
    Keys keys;
    keys.pressed = c.pressed;
    // All the keys of a row arrive in the same frame. Enter and Escape can both act on the
    // incoming call because the view changes only when the user agent reports back, not when the
    // command is sent.
    fresh.frame(keys);
    EXPECT_EQ(fresh.command_summary(), c.sent);
  }
}

TEST_F(AppCall, EscapeAndBackspaceEditTheDialText) {
  f.app().page = Page::Dial;
  // The last character takes two bytes in UTF-8. Removing a single byte would leave half a
  // character, which is no longer valid text.
  f.app().dial_text = "12ä";
  Keys back;
  back.pressed = {AppKey::Backspace};
  f.frame(back);
  EXPECT_EQ(f.app().dial_text, "12");  // a whole character
  Keys escape;
  escape.pressed = {AppKey::Escape};
  f.frame(escape);
  EXPECT_EQ(f.app().dial_text, "");
  f.app().dial_text = "99";
  Keys clear_keys;
  clear_keys.pressed = {AppKey::CmdBackspace};
  f.frame(clear_keys);
  EXPECT_EQ(f.app().dial_text, "");
}

TEST_F(AppCall, PageShortcutsOnlyWhenIdle) {
  f.app().page = Page::Log;
  Keys one;
  // Two page keys in one frame, to settle which of them counts.
  one.pressed = {AppKey::Cmd1, AppKey::Cmd3};
  f.frame(one);
  EXPECT_EQ(f.app().page, Page::Dial);  // the first one pressed wins
  f.call(CallState{CallState::Connected{"sip:1@h"}});
  Keys three;
  three.pressed = {AppKey::Cmd3};
  f.frame(three);
  // During a call the page shortcuts are ignored, so the page to come back to afterwards is the
  // one the call was started from.
  EXPECT_EQ(f.app().page, Page::Dial);
}

// Between sending Dial and the Dialing event the view is still idle, so a second Enter would look
// like a new call. dial_pending covers that gap, and the Dialing event has to clear it, or no
// further call could be dialled.
TEST_F(AppCall, ASecondEnterBeforeTheWorkerAnswersSendsNothing) {
  f.app().page = Page::Dial;
  f.app().dial_text = "123";
  (void)f.commands();
  f.app().dial_current_input();
  f.app().dial_current_input();
  EXPECT_EQ(f.command_summary(), (std::vector<std::string>{"Dial 123"}));
  f.call(CallState{CallState::Dialing{"sip:123@h"}});
  EXPECT_FALSE(f.app().dial_pending);
}

// ---- Accounts

TEST(AppAccount, KnownNumbersAreTheCallsTalkedIn) {
  const std::vector<CallRecord> history = {
      record(Direction::Outgoing, "sip:200@h;transport=tcp"), record(Direction::Missed, "sip:400@h"),
      record(Direction::Incoming, "300", 12), record(Direction::Incoming, "sip:500@h"),
      record(Direction::Outgoing, "sip:200@other")};
  // Outgoing calls count with or without a duration, incoming ones only with one, and missed ones
  // not at all, which leaves out 400 and 500. Scheme, host and parameters are dropped, so both
  // entries for 200 become one, at the place of the first.
  EXPECT_THAT(known_numbers(history), ElementsAre("200", "300"));
}

// The host is compared without regard to case, and a port in the remote does not matter when the
// account's server names none. An address at another host is shown whole, because its user part
// alone would look like a number at the account's own server.
TEST(AppAccount, RemotesAtTheAccountsHostShowTheirUserPart) {
  EXPECT_EQ(display_remote("sip:201@PBX.example.com", "pbx.example.com"), "201");
  EXPECT_EQ(display_remote("sip:201@other.example.com", "pbx.example.com"), "sip:201@other.example.com");
  EXPECT_EQ(display_remote("sip:201@pbx.example.com:5070", "pbx.example.com"), "201");
  EXPECT_EQ(display_remote("sip:201@pbx.example.com:5070", "pbx.example.com:5070"), "sip:201@pbx.example.com:5070");
  EXPECT_EQ(display_remote("201", "pbx.example.com"), "201");
}

// Twenty calls to one number come first, then 16 different ones. Duplicates must be dropped before
// the list is cut, or the first 15 entries would leave only "9". The result is "9" followed by 0
// to 13, which makes 15.
TEST(AppAccount, SuggestionsAreDistinctAndAtMostFifteen) {
  std::vector<CallRecord> history;
  for (int i = 0; i < 20; ++i) history.push_back(record(Direction::Outgoing, "sip:9@pbx.example.com"));
  for (int i = 0; i < 16; ++i) history.push_back(record(Direction::Missed, "sip:" + std::to_string(i) + "@x"));
  AppFixture f(Given{with_account(), history, "secret"});
  const auto s = f.app().recent_suggestions();
  ASSERT_EQ(s.size(), 15u);
  EXPECT_EQ(s[0], "9");
  EXPECT_EQ(s[1], "sip:0@x");
  EXPECT_EQ(s[14], "sip:13@x");
}

TEST(AppAccount, ApplyKeepsOrForgetsThePasswordAndStarts) {
  AppFixture f(Given{with_account("alice", "pbx.example.com", false), {}, std::nullopt});
  (void)f.commands();
  f.app().password = "pw";
  f.app().apply_account();
  // With remember_password off, applying the account also deletes the item an earlier choice may
  // have left in the keychain. The password itself stays in memory, so the registration still
  // starts.
  EXPECT_THAT(f.keychain().calls, ElementsAre("delete alice@pbx.example.com"));
  EXPECT_TRUE(f.app().applied_key);
  EXPECT_EQ(f.command_summary(), (std::vector<std::string>{"Start alice", "SetAllowed "}));
  f.app().settings.profiles[0].remember_password = true;
  f.app().apply_account();
  EXPECT_EQ(f.keychain().items.at({"zemtalPhone", "alice@pbx.example.com"}), "pw");
  // A keychain that refuses is logged, never with the password.
  f.keychain().fail_all = true;
  f.app().apply_account();
  EXPECT_THAT(f.app().log_lines.lines().back(), testing::HasSubstr("[ERR] keychain: alice@pbx.example.com: "));
  EXPECT_THAT(f.app().log_lines.lines().back(), testing::Not(testing::HasSubstr("pw")));
}

TEST(AppAccount, SelectingProfiles) {
  Settings s = with_account();
  Profile other = Profile::custom();
  other.name = "Home";
  other.server = "home.example.org";
  other.username = "bob";
  other.remember_password = true;
  s.profiles.push_back(other);
  Profile incomplete = Profile::custom();
  incomplete.name = "New";
  s.profiles.push_back(incomplete);
  AppFixture f(Given{s, {}, "secret"});
  // The keychain belongs to the fixture, so the second profile's password can be stored only once
  // the App exists. It is therefore read when the profile is selected, not at start-up.
  ASSERT_TRUE(settings::store_password(f.keychain(), other, "bobpw"));
  (void)f.commands();

  f.app().profile_menu_open = true;
  f.app().select_profile(0);  // the active one, applied: nothing but the menu
  EXPECT_FALSE(f.app().profile_menu_open);
  // Selecting the profile that is already applied must not register again, since that would
  // interrupt a working registration for nothing.
  EXPECT_TRUE(f.commands().empty());

  f.app().select_profile(1);  // complete, with its password
  EXPECT_EQ(f.app().settings.active, 1u);
  EXPECT_EQ(f.app().password, "bobpw");
  EXPECT_EQ(f.command_summary(), (std::vector<std::string>{"Start bob", "SetAllowed "}));
  EXPECT_EQ(f.app().page, Page::Dial);

  // This profile has neither server nor user name. The old registration has to be stopped, and the
  // password of the profile before it must be cleared, or it would sit in the form of another
  // account.
  f.app().select_profile(2);  // cannot register: stopped, its form shown
  EXPECT_EQ(f.command_summary(), (std::vector<std::string>{"Stop"}));
  EXPECT_EQ(f.app().page, Page::Account);
  EXPECT_EQ(f.app().applied_key, std::nullopt);
  EXPECT_EQ(f.app().password, "");

  f.app().select_profile(7);  // out of range
  EXPECT_EQ(f.app().settings.active, 2u);
  // Changing the account would pull the registration away from under a running call, so while one
  // is in progress the choice is ignored and the third profile stays active.
  f.call(CallState{CallState::Dialing{"sip:1@h"}});
  f.app().select_profile(0);  // not during a call
  EXPECT_EQ(f.app().settings.active, 2u);
}

// ---- Saving and exit

TEST(AppSave, WritesTheSettingsAndTheHistory) {
  AppFixture f(Given{with_account(), {}, "secret"});
  f.registered();
  f.app().history.push_back(record(Direction::Outgoing, "sip:1@h"));
  f.app().save();
  // The file is opened through a store of its own, so the check reads what save() put on disk and
  // not what the App still holds in memory.
  auto store = platform::KeyValueStore::open(f.dir() / "zemtalPhone.store");
  ASSERT_TRUE(store);
  const auto loaded = settings::load_stored(&*store);
  EXPECT_TRUE(loaded.settings.onboarded);
  EXPECT_EQ(loaded.history.size(), 1u);
}

}  // namespace
}  // namespace zp::gui::app
