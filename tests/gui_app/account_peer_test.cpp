// The account page of the real program on a private X server, driven with
// xdotool only, with kamailio as the server, gnome-keyring as the keychain,
// baresip as the far end and a real zenity: accounts added, switched and
// removed; Apply exactly when the user agent needs it, checked at the peers;
// auto-answer and do not disturb at once; the file dialogs; the App section;
// everything read back from the store the program wrote.
#include "gui_app/account_program_fixture.h"

#include "gui/settings/keychain.h"
#include "platform/keychain.h"
#include "media/audio/device_layer.h"
#include "support/baresip.h"
#include "support/pulseaudio.h"
#include "support/wait_until.h"
#include "support/zenity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zp::gui::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AccountScreen;
using test::ProgramFixture;

constexpr const char* kDanger = "#e0433f";
constexpr const char* kSuccess = "#22a559";

class AccountPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = p.start_peers();
    ASSERT_TRUE(started) << started.error().to_string();
  }

  // The password kept for user@127.0.0.1:port, or none.
  std::optional<std::string> kept(const std::string& user) {
    auto keychain = platform::system_keychain();
    auto got = keychain->read_password(settings::keychain_service,
                                       user + "@127.0.0.1:" + std::to_string(p.kamailio().port()));
    return got ? *got : std::nullopt;
  }

  std::string server() { return "127.0.0.1:" + std::to_string(p.kamailio().port()); }

  void quit() {
    p.close_window();
    ASSERT_EQ(p.wait_exit(20s), 0) << p.program_output();
  }

  // The header shows the registration refused (its dot in the danger colour).
  bool refused() {
    return zp::test::wait_until([&] { return screen.header_dot(kDanger); }, 20s);
  }

  // alice's account with its password, started and registered, the
  // Account tab open.
  void start_registered(const settings::Settings& s) {
    p.prepare(s, {}, "secret");
    ASSERT_TRUE(p.launch()) << p.program_output();
    ASSERT_TRUE(p.kamailio().wait_bindings("alice", 1, 20s)) << p.program_output();
    screen.open();
  }

  ProgramFixture p;
  AccountScreen screen{p};
};

TEST_F(AccountPeerTest, AccountsAreAddedSwitchedAndRemovedEachWithItsOwnPassword) {
  start_registered(p.alice());
  if (HasFatalFailure()) return;

  // Another provider: carol, with a password the server refuses.
  screen.add_account(false);
  EXPECT_TRUE(p.kamailio().wait_bindings("alice", 0, 20s)) << "adding an account stops the one applied";
  screen.retype_form(0, "Lab");
  screen.retype_form(1, server());
  screen.retype_form(2, "carol");
  screen.retype_form(3, "carol-pw");
  screen.click_form_check(4);  // remember it
  screen.retype_form(5, "test.local");
  ASSERT_TRUE(screen.click_primary()) << "no Register";
  EXPECT_TRUE(zp::test::wait_until([&] { return kept("carol") == "carol-pw"; }, 20s));
  EXPECT_TRUE(refused()) << p.program_output();
  EXPECT_TRUE(p.kamailio().wait_bindings("carol", 0, 1s));

  // From the header: alice registers with her own password.
  screen.header_profile(0);
  EXPECT_TRUE(p.kamailio().wait_bindings("alice", 1, 20s)) << p.program_output();
  EXPECT_EQ(kept("alice"), "secret");
  EXPECT_EQ(kept("carol"), "carol-pw");

  // From the list: carol again, refused again with her own password.
  screen.pick_profile(1);
  EXPECT_TRUE(p.kamailio().wait_bindings("alice", 0, 20s));
  EXPECT_TRUE(refused()) << p.program_output();
  EXPECT_TRUE(p.kamailio().wait_bindings("carol", 0, 1s));
  // Corrected, she registers.
  screen.retype_form(3, "secret");
  ASSERT_TRUE(screen.click_primary()) << "no Register";
  EXPECT_TRUE(p.kamailio().wait_bindings("carol", 1, 20s)) << p.program_output();
  EXPECT_EQ(kept("carol"), "secret");
  EXPECT_EQ(kept("alice"), "secret");

  // Removing carol takes a second press; her password goes with her.
  screen.press_delete();
  EXPECT_TRUE(zp::test::wait_until([&] { return p.count_colour(200, 100, 88, 14, kDanger, 30) > 20; }, 20s))
      << "the first press did not ask again";
  EXPECT_TRUE(p.kamailio().wait_bindings("carol", 1, 1s)) << "the first press removed it";
  screen.press_delete();
  EXPECT_TRUE(p.kamailio().wait_bindings("carol", 0, 20s));
  EXPECT_EQ(kept("carol"), std::nullopt);
  EXPECT_EQ(kept("alice"), "secret");
  // The last account stays, however often Del is pressed.
  screen.press_delete();
  screen.press_delete();
  quit();
  const auto [stored, history] = p.stored();
  ASSERT_EQ(stored.profiles.size(), 1u);
  EXPECT_EQ(stored.profiles[0].username, "alice");
}

// How often `what` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The last SDP media line for audio in baresip's trace (the program's
// answer, once a call from baresip is established).
std::string last_audio_line(const std::string& log) {
  const auto at = log.rfind("m=audio ");
  if (at == std::string::npos) return {};
  return log.substr(at, log.find_first_of("\r\n", at) - at);
}

// The port of an "m=audio PORT RTP/AVP ..." line, and its first format.
std::pair<int, std::string> port_and_format(const std::string& line) {
  std::istringstream in(line);
  std::string m, port, proto, format;
  in >> m >> port >> proto >> format;
  return {std::atoi(port.c_str()), format};
}

class CallsFromBob : public AccountPeerTest {
 protected:
  void SetUp() override {
    AccountPeerTest::SetUp();
    if (HasFatalFailure()) return;
    zp::test::BaresipOptions bob;
    bob.kamailio_port = p.kamailio().port();
    bob.sip_trace = true;
    auto started = bob_.start(bob);
    ASSERT_TRUE(started) << started.error().to_string();
  }

  // bob calls alice; the established call's answer, or empty when the call
  // never came up.
  std::string call_alice(std::chrono::milliseconds* took = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    auto dialed = bob_.command("dial", "sip:alice@test.local");
    EXPECT_TRUE(dialed && dialed->ok);
    auto established = bob_.wait_event("CALL_ESTABLISHED", 30s);
    if (!established) {
      ADD_FAILURE() << "not answered\n" << p.log_file();
      return {};
    }
    if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(established->at - t0);
    const std::string answer = last_audio_line(bob_.log());
    EXPECT_TRUE(in_call()) << "the window does not show the call";
    (void)bob_.command("hangup");
    EXPECT_TRUE(bob_.wait_event("CALL_CLOSED", 20s));
    EXPECT_TRUE(page_again()) << "the call's end banner stays";
    return answer;
  }

  // alice calls bob from the dial page, typed into its field; the
  // program's offer as bob received it, or empty when the call never came up.
  std::string call_bob() {
    const std::size_t before = bob_.log().size();
    const std::size_t calls = occurrences(p.log_file(), "[CALL] dialing");
    screen.dial("bob@test.local");
    EXPECT_TRUE(zp::test::wait_until([&] { return occurrences(p.log_file(), "[CALL] dialing") > calls; }, 20s))
        << "no call went out\n" << p.log_file();
    auto established = bob_.wait_event("CALL_ESTABLISHED", 30s);
    if (!established) {
      ADD_FAILURE() << "bob got no call\n" << p.log_file();
      return {};
    }
    const std::string log = bob_.log();
    const auto at = log.find("m=audio ", before);
    std::string offer = at == std::string::npos ? "" : log.substr(at, log.find_first_of("\r\n", at) - at);
    EXPECT_TRUE(in_call()) << "the window does not show the call";
    (void)bob_.command("hangup");
    EXPECT_TRUE(bob_.wait_event("CALL_CLOSED", 20s));
    EXPECT_TRUE(page_again()) << "the call's end banner stays";
    return offer;
  }

  // The window shows the call connected: the hang-up disc, and no tab bar.
  bool in_call() {
    return zp::test::wait_until([&] { return p.count_colour(130, 500, 8, 8, kDanger) > 20 && !tabs_shown(); }, 20s);
  }
  bool tabs_shown() {
    for (int tab : {37, 112, 187, 262})
      if (screen.tab_marked(tab)) return true;
    return false;
  }

  // The call's end banner is over: the tab bar is back, a tab marked.
  bool page_again() {
    return zp::test::wait_until([&] { return tabs_shown(); }, 20s);
  }

  // Applied: the user agent registered again (the log file has one more
  // registration than `before`), and the window shows it.
  void registered_again(std::size_t before) {
    EXPECT_TRUE(zp::test::wait_until([&] { return occurrences(p.log_file(), "[REG] registered") > before; }, 20s))
        << p.log_file();
    EXPECT_TRUE(zp::test::wait_until([&] { return screen.header_dot(kSuccess); }, 20s)) << "not shown registered";
  }

  zp::test::Baresip bob_;
};

TEST_F(CallsFromBob, ApplyComesExactlyWithWhatTheUserAgentUses) {
  auto s = p.alice();
  s.log_to_file = true;
  start_registered(s);
  if (HasFatalFailure()) return;

  // Acting at once, or when the application reads them: no Apply.
  screen.settings(4);                              // App
  p.click(12 + 86 + 13, AccountScreen::row_y(1));  // Sounds
  p.click(12 + 86 + 13, AccountScreen::row_y(3));  // Bring to front
  EXPECT_TRUE(screen.shows_primary(false));
  screen.settings(0);                                      // Audio
  p.click(12 + 86 + 20, AccountScreen::row_y(4));          // ring volume
  EXPECT_TRUE(screen.shows_primary(false));
  screen.settings(2);                         // Calls
  p.click(12 + 13, AccountScreen::row_y(0));  // Auto-answer
  p.click(12 + 13, AccountScreen::row_y(1));  // Do not disturb, on and off
  p.click(12 + 13, AccountScreen::row_y(1));
  p.click(12 + 13, AccountScreen::row_y(7, AccountScreen::kSectionTop + 4));  // Record calls, under the grid
  EXPECT_TRUE(screen.shows_primary(false));

  // Part of the configuration: Apply, and gone again when undone.
  p.click(12 + 13, AccountScreen::row_y(2));  // Call waiting
  EXPECT_TRUE(screen.shows_primary(true));
  p.click(12 + 13, AccountScreen::row_y(2));
  EXPECT_TRUE(screen.shows_primary(false));
  screen.settings(0);
  p.click(12 + 13, AccountScreen::row_y(5) + 6);  // Echo cancellation
  EXPECT_TRUE(screen.shows_primary(true));
  p.click(12 + 13, AccountScreen::row_y(5) + 6);
  EXPECT_TRUE(screen.shows_primary(false));

  // Auto-answer acts at once: bob's call is answered, in Opus, the first of
  // the default codecs.
  auto answer = call_alice();
  ASSERT_FALSE(answer.empty()) << "not answered\n" << p.program_output();
  EXPECT_EQ(port_and_format(answer).second, "96") << answer;  // baresip's opus

  // G.711 u-law to the top of the codecs, applied: the program's next offer
  // lists it first.
  screen.settings(1);
  const int list_top = AccountScreen::kSectionTop + 11 + 6 + 4;
  p.click(12 + 115 + 8 + 30 + 8 + 50, list_top + 28 * 3 + 11);
  for (int i = 0; i < 3; ++i) p.click(12 + 115 + 8 + 15, AccountScreen::kSectionTop + 30 + 12 + 30 * 2);
  std::size_t registrations = occurrences(p.log_file(), "[REG] registered");
  ASSERT_TRUE(screen.click_primary()) << "no Apply";
  EXPECT_TRUE(screen.shows_primary(false));
  registered_again(registrations);
  auto offer = call_bob();
  EXPECT_THAT(offer, testing::MatchesRegex("m=audio [0-9]+ RTP/AVP 0 96 9 8 .*")) << offer;

  // The RTP ports and TCP, applied: the offer's port is in the range, and
  // kamailio sees alice over TCP.
  screen.open();
  screen.settings(3);
  screen.number_at(12 + 86 + 40, AccountScreen::row_y(3), "40000");
  screen.number_at(12 + 86 + 80 + 4 + 5 + 4 + 40, AccountScreen::row_y(3), "40010");
  screen.choose_at(12 + 86 + 40, AccountScreen::row_y(1), 1);
  registrations = occurrences(p.log_file(), "[REG] registered");
  ASSERT_TRUE(screen.click_primary()) << "no Apply";
  EXPECT_TRUE(zp::test::wait_until(
      [&] {
        auto b = p.kamailio().bindings("alice");
        return b && b->size() == 1 && (*b)[0].socket.starts_with("tcp:");
      },
      20s))
      << p.program_output();
  registered_again(registrations);
  offer = call_bob();
  const int port = port_and_format(offer).first;
  EXPECT_GE(port, 40000) << offer;
  EXPECT_LE(port, 40010) << offer;

  quit();
  const auto [stored, history] = p.stored();
  EXPECT_FALSE(stored.sounds);
  EXPECT_FALSE(stored.bring_to_front);
  EXPECT_TRUE(stored.auto_answer);
  EXPECT_TRUE(stored.record_calls);
  EXPECT_LT(stored.ring_volume, 0.5f);
  EXPECT_THAT(stored.codecs, testing::ElementsAre(media::codec::CodecId::Pcmu, media::codec::CodecId::Opus,
                                                  media::codec::CodecId::G722, media::codec::CodecId::Pcma));
  EXPECT_EQ(stored.profiles[0].transport, ua::TransportSetting::Tcp);
  EXPECT_EQ(stored.profiles[0].rtp_port_min, 40000);
  EXPECT_EQ(stored.profiles[0].rtp_port_max, 40010);
  EXPECT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].direction, settings::Direction::Outgoing);
}

TEST_F(CallsFromBob, AutoAnswerWaitsItsDelayAndDoNotDisturbRefuses) {
  auto s = p.alice();
  s.log_to_file = true;
  start_registered(s);
  if (HasFatalFailure()) return;
  screen.settings(2);
  p.click(12 + 13, AccountScreen::row_y(0));  // Auto-answer, at once
  EXPECT_TRUE(screen.shows_primary(false));
  // The delay field beside it is part of the configuration: Apply.
  screen.number_at(12 + 26 + 4 + 75 + 4 + 40, AccountScreen::row_y(0), "3");
  const std::size_t registrations = occurrences(p.log_file(), "[REG] registered");
  ASSERT_TRUE(screen.click_primary()) << "no Apply";
  registered_again(registrations);
  std::chrono::milliseconds took{};
  EXPECT_FALSE(call_alice(&took).empty());
  EXPECT_GE(took, 2500ms) << "answered before its delay";

  // Do not disturb, at once: bob is refused, and the call is a missed one.
  p.click(12 + 13, AccountScreen::row_y(1));
  EXPECT_TRUE(screen.shows_primary(false));
  auto dialed = bob_.command("dial", "sip:alice@test.local");
  ASSERT_TRUE(dialed && dialed->ok);
  auto closed = bob_.wait_event("CALL_CLOSED", 20s);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(bob_.wait_event("CALL_ESTABLISHED", 1s));

  quit();
  const auto [stored, history] = p.stored();
  EXPECT_TRUE(stored.auto_answer);
  EXPECT_TRUE(stored.dnd);
  EXPECT_EQ(stored.auto_answer_delay, 3u);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].direction, settings::Direction::Missed);
  EXPECT_THAT(history[0].remote, testing::HasSubstr("bob"));
  EXPECT_EQ(history[1].direction, settings::Direction::Incoming);
}

TEST_F(CallsFromBob, AnotherSpeakerIsAppliedAndTheNextCallPlaysThere) {
  zp::test::PulseAudioServer pulse;
  ASSERT_TRUE(pulse.running()) << pulse.failure();
  // The program lists the Pulse devices by name as this process does.
  const char* pulse_home = std::getenv("HOME");
  ASSERT_TRUE(pulse_home);
  fs::copy_file(fs::path(pulse_home) / ".asoundrc", p.home() / ".asoundrc");
  auto layer = media::audio::system_device_layer();
  layer->rescan();
  auto outputs = layer->devices(media::audio::Direction::Playback);
  ASSERT_TRUE(outputs) << outputs.error().to_string();
  const auto headset = std::find_if(outputs->begin(), outputs->end(), [](const auto& d) { return d.name == "zp_headset"; });
  ASSERT_NE(headset, outputs->end());

  auto s = p.alice();
  s.auto_answer = true;
  s.sounds = false;
  s.log_to_file = true;
  start_registered(s);
  if (HasFatalFailure()) return;
  screen.settings(0);
  screen.choose_at(12 + 86 + 40, AccountScreen::row_y(1), static_cast<int>(headset - outputs->begin()) + 1);
  const std::size_t registrations = occurrences(p.log_file(), "[REG] registered");
  ASSERT_TRUE(screen.click_primary()) << "no Apply";
  EXPECT_TRUE(screen.shows_primary(false));
  registered_again(registrations);

  auto dialed = bob_.command("dial", "sip:alice@test.local");
  ASSERT_TRUE(dialed && dialed->ok);
  ASSERT_TRUE(bob_.wait_event("CALL_ESTABLISHED", 30s));
  EXPECT_TRUE(zp::test::wait_until(
      [&] {
        const auto sinks = pulse.playback_sinks();
        return std::find(sinks.begin(), sinks.end(), "zp_headset") != sinks.end();
      },
      20s, 100ms));
  (void)bob_.command("hangup");
  EXPECT_TRUE(bob_.wait_event("CALL_CLOSED", 20s));
  quit();
  EXPECT_EQ(p.stored().first.output_device, "zp_headset");
}

TEST_F(AccountPeerTest, TheRingtoneAndTheRecordingsFolderComeFromZenity) {
  p.prepare(p.alice(), {}, "secret");
  const fs::path sounds = p.home() / "My Sounds";
  fs::create_directories(sounds / "calls");
  std::ofstream(sounds / "bell.wav") << "RIFF";
  ASSERT_TRUE(p.launch()) << p.program_output();
  screen.open();
  zp::test::ZenityDriver zenity(p.display());
  const int choose_x = 12 + 86 + 190 - 64 + 4 + 14;

  screen.settings(0);
  p.click(choose_x, AccountScreen::row_y(3));
  ASSERT_TRUE(zenity.wait_shown(20s)) << "no dialog";
  zenity.choose(sounds / "bell.wav");
  ASSERT_TRUE(zenity.wait_gone(20s));
  // Cancelled: nothing changes.
  p.click(choose_x, AccountScreen::row_y(3));
  ASSERT_TRUE(zenity.wait_shown(20s)) << "no dialog";
  zenity.cancel();
  ASSERT_TRUE(zenity.wait_gone(20s));

  screen.settings(2);
  const int recordings_y = AccountScreen::row_y(3, AccountScreen::kSectionTop + 3 * 32 + 4);
  p.click(choose_x, recordings_y);
  ASSERT_TRUE(zenity.wait_shown(20s)) << "no dialog";
  zenity.choose(sounds / "calls");
  ASSERT_TRUE(zenity.wait_gone(20s));
  // A changed recordings folder is part of the configuration.
  EXPECT_TRUE(screen.shows_primary(true));
  p.click(choose_x, recordings_y);
  ASSERT_TRUE(zenity.wait_shown(20s)) << "no dialog";
  zenity.cancel();
  ASSERT_TRUE(zenity.wait_gone(20s));

  quit();
  const auto [stored, history] = p.stored();
  EXPECT_EQ(stored.ringtone, (sounds / "bell.wav").string());
  EXPECT_EQ(stored.record_dir, (sounds / "calls").string());
}

TEST_F(AccountPeerTest, ThemeLogFileAndRunAtStartupActAtOnceAndStay) {
  start_registered(p.alice());
  if (HasFatalFailure()) return;
  screen.settings(4);
  EXPECT_EQ(p.pixel(5, 300), "#121417");
  screen.choose_at(12 + 86 + 40, AccountScreen::row_y(0), 1);  // Light
  EXPECT_TRUE(zp::test::wait_until([&] { return p.pixel(5, 300) == "#f4f5f7"; }, 20s)) << p.pixel(5, 300);

  const fs::path agent = p.home() / "Library/LaunchAgents/com.zemtal.phone.plist";
  const fs::path autostart = p.home() / ".config/autostart/zemtalPhone.desktop";
  p.click(12 + 86 + 13, AccountScreen::row_y(2));  // Run at startup
  EXPECT_TRUE(zp::test::wait_until([&] { return fs::exists(agent) && fs::exists(autostart); }, 20s));
  p.click(12 + 86 + 13, AccountScreen::row_y(2));
  EXPECT_TRUE(zp::test::wait_until([&] { return !fs::exists(agent) && !fs::exists(autostart); }, 20s));

  // The log file from now on: the registration after an Apply reaches it.
  EXPECT_FALSE(fs::exists(p.data_dir() / "zemtalPhone.log"));
  p.click(12 + 86 + 13, AccountScreen::row_y(4));  // Log file
  screen.settings(3);
  screen.number_at(12 + 86 + 40, AccountScreen::row_y(0), "600");  // Expires
  ASSERT_TRUE(screen.click_primary(false)) << "no Apply";
  EXPECT_TRUE(p.wait_log_file("[REG] registered sip:alice@test.local for 600s", 20s)) << p.log_file();
  screen.settings(4);
  screen.choose_at(12 + 86 + 40, AccountScreen::row_y(5), 0);  // Updates: Off

  quit();
  const auto [stored, history] = p.stored();
  EXPECT_EQ(stored.theme, settings::Theme::Light);
  EXPECT_TRUE(stored.log_to_file);
  EXPECT_FALSE(stored.run_at_startup);
  EXPECT_EQ(stored.expires, 600u);
  EXPECT_EQ(stored.update_check, settings::UpdateCheck::Off);

  // Started again, it is light from its first frame.
  ASSERT_TRUE(p.launch()) << p.program_output();
  EXPECT_TRUE(zp::test::wait_until([&] { return p.pixel(5, 300) == "#f4f5f7"; }, 20s)) << p.pixel(5, 300);
  quit();
}

TEST_F(AccountPeerTest, ADamagedStoreStartsWithDefaultsAndKeepsItsText) {
  auto s = p.alice();
  s.theme = settings::Theme::Light;
  p.prepare(s, {}, "secret");
  const fs::path store = p.data_dir() / "zemtalPhone.store";
  std::string text;
  {
    std::ifstream in(store);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto at = text.find("theme:Light");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 11, "theme:Plaid");
  text += "not a line of the store\n";
  std::ofstream(store, std::ios::trunc) << text;

  ASSERT_TRUE(p.launch()) << p.program_output();
  // Defaults: the sign-in page of the dark theme, and nothing registers.
  EXPECT_TRUE(zp::test::wait_until([&] { return p.pixel(5, 300) == "#121417"; }, 20s)) << p.pixel(5, 300);
  EXPECT_FALSE(zp::test::wait_until(
      [&] {
        auto b = p.kamailio().bindings("alice");
        return b && !b->empty();
      },
      2s));
  quit();

  // The damaged texts are kept beside the store.
  std::string aside;
  for (const auto& entry : fs::directory_iterator(p.data_dir())) {
    if (entry.path() == store) continue;
    std::ifstream in(entry.path());
    aside += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_THAT(aside, testing::HasSubstr("theme:Plaid"));
  EXPECT_THAT(aside, testing::HasSubstr("not a line of the store"));
  const auto [stored, history] = p.stored();
  EXPECT_EQ(stored.theme, settings::Theme::Dark);
  ASSERT_EQ(stored.profiles.size(), 1u);
  EXPECT_EQ(stored.profiles[0].username, "");
}

}  // namespace
}  // namespace zp::gui::app
