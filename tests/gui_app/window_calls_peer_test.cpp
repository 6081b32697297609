// The whole program as a person drives it: signing in, calling out, being
// called, a waiting call and the log, with xdotool typing, keys and clicks
// at the places the pages put their controls. The outcome is read at the
// peers (kamailio's location table, baresip's events, log and recordings),
// in the program's log file, in the store after exit and in screenshots.
#include "gui_app/program_fixture.h"

#include "gui/settings/keychain.h"
#include "media/wav/wav.h"
#include "platform/keychain.h"
#include "support/signal_analysis.h"
#include "support/wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <thread>
#include <vector>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using settings::Direction;
using test::ProgramFixture;
using zp::test::Baresip;
using zp::test::BaresipAnswer;
using zp::test::wait_until;
using Clock = std::chrono::steady_clock;

// What a busy machine may take to show what an input or a peer did; only a
// fault takes longer.
constexpr auto kShowLimit = 20s;

// The dark theme's colours.
constexpr const char* kSuccess = "#22a559";
constexpr const char* kWarning = "#d9a021";
constexpr const char* kAccent = "#3b82f6";
constexpr const char* kDanger = "#e0433f";
constexpr const char* kText = "#e8eaed";
constexpr const char* kSurface = "#1c1f24";

// Where the controls are in the 300 x 540 window. The sign-in page:
constexpr int kUserX = 150, kUserY = 237, kPasswordX = 120, kPasswordY = 290, kRememberX = 25, kRememberY = 324;
// A call (the central area from (12, 40) to (288, 534)):
constexpr int kMuteX = 66, kButtonsY = 166, kKeypadX = 150, kHoldX = 234;
constexpr int kTransferX = 66, kSecondRowY = 240, kTransferFieldY = 40 + 104 + 11 + 6 + 17;
constexpr int kHangUpX = 150, kHangUpY = 504;
constexpr int kStatusY = 104;
constexpr int kDeclineX = 86, kAnswerX = 214, kIncomingButtonsY = 478;
constexpr int kAnswerWaitingX = 195, kRejectWaitingX = 256, kWaitingRowY = 127;
// The dial page's call button, and the first row of the Recent list.
constexpr int kCallX = 150, kCallY = 318, kFirstRecentY = 89;

// The in-call keypad's key with this label.
std::pair<int, int> dtmf_key(char label) {
  const std::string order = "123456789*0#";
  const auto i = static_cast<int>(order.find(label));
  const float w = (276.0f - 10) / 3;
  return {static_cast<int>(12 + (i % 3) * (w + 5) + w / 2), 226 + (i / 3) * 37 + 16};
}

// bob has heard our 440 Hz tone over the last `span` of the call so far.
bool hears_tone(const Baresip& bob, std::chrono::milliseconds span) {
  return wait_until(
      [&] {
        const auto heard = bob.heard_so_far();
        const auto n = static_cast<std::size_t>(std::chrono::duration<double>(span).count() * heard.rate_hz);
        if (heard.rate_hz == 0 || heard.samples.size() < n) return false;
        // Throughout: in each quarter of it.
        const auto last = std::span<const std::int16_t>(heard.samples).last(n);
        for (std::size_t q = 0; q < 4; ++q)
          if (zp::test::held_tone_amplitude(last.subspan(q * n / 4, n / 4), 440, heard.rate_hz) < 0.02) return false;
        return true;
      },
      kShowLimit, 100ms);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class WindowPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = p.start_peers();
    ASSERT_TRUE(started) << started.error().to_string();
  }

  // alice with her password, the log file on, sound through PulseAudio.
  void start_alice(bool call_waiting = false) {
    auto sound = p.start_sound();
    ASSERT_TRUE(sound) << sound.error().to_string();
    auto s = p.alice();
    s.log_to_file = true;
    s.call_waiting = call_waiting;
    // The microphone is a steady tone, which noise suppression takes away.
    s.echo_cancel = false;
    s.noise_suppress = false;
    p.prepare(s, {}, "secret");
    ASSERT_TRUE(p.launch()) << p.program_output();
    ASSERT_TRUE(p.kamailio().wait_bindings("alice", 1, 20s)) << p.program_output();
    ASSERT_TRUE(p.wait_log_file("[REG] registered", 20s)) << p.log_file();
  }

  void start_phone(Baresip& phone, const std::string& user, BaresipAnswer answer = BaresipAnswer::Auto,
                   const std::string& display = {}) {
    auto options = p.phone(user);
    options.answer = answer;
    options.display_name = display;
    auto started = phone.start(options);
    ASSERT_TRUE(started) << started.error().to_string();
  }

  // A pixel of the window turns to `colour` within the time.
  bool shows(int x, int y, const std::string& colour, std::chrono::milliseconds timeout = kShowLimit) {
    return wait_until([&] { return p.pixel(x, y) == colour; }, timeout, 100ms);
  }
  // Some pixels of the row around `y` are of `colour`.
  bool row_shows(int y, const std::string& colour, std::chrono::milliseconds timeout = kShowLimit) {
    return wait_until([&] { return p.count_colour(12, y - 8, 276, 16, colour, 40) > 0; }, timeout, 100ms);
  }

  // The call is connected at the window: the hang-up disc and the buttons.
  bool in_call() { return shows(kHangUpX - 20, kHangUpY, kDanger); }
  // The call and its end banner are over: the tab bar is back.
  bool call_over() { return shows(kHangUpX - 20, kHangUpY, kSurface); }
  // A text field has the keyboard: its outline, left of it at x 12, is in the accent.
  bool field_focused(int y) {
    return wait_until([&] { return p.count_colour(12, y - 8, 2, 16, kAccent, 40) > 0; }, kShowLimit, 100ms);
  }

  // Stopped cleanly; what it stored.
  std::pair<settings::Settings, std::vector<settings::CallRecord>> quit() {
    p.close_window();
    EXPECT_EQ(p.wait_exit(20s), 0) << p.program_output();
    return p.stored();
  }

  ProgramFixture p;
};

// ---- 1. First start

TEST_F(WindowPeerTest, FirstStartSignsInAndTheNextStartRegistersWithTheKeychain) {
  // A custom provider at the test's server, no account yet.
  auto s = p.alice();
  s.profiles[0].username.clear();
  s.profiles[0].remember_password = false;
  s.onboarded = false;
  s.log_to_file = true;
  p.prepare(s);
  ASSERT_TRUE(p.launch()) << p.program_output();
  // The sign-in page: no header, the disabled sign-in button.
  EXPECT_NE(p.pixel(16, 17), kSuccess);

  // Enter signs in from a field it ends the editing of: the box is ticked
  // before the password is typed.
  p.click(kUserX, kUserY);
  p.type("alice");
  EXPECT_EQ(p.field_text(), "alice");
  p.click(kRememberX, kRememberY);
  p.click(kPasswordX, kPasswordY);
  // The password field shows dots for what it holds, and lets nothing be copied.
  const auto dots = [&] { return p.count_colour(kPasswordX - 100, kPasswordY - 8, 200, 16, kText, 100); };
  const std::size_t empty = dots();
  p.type("secret");
  EXPECT_TRUE(wait_until([&] { return dots() > empty + 18; }, kShowLimit)) << "no dots in the password field";
  p.key("Return");
  ASSERT_TRUE(p.kamailio().wait_bindings("alice", 1, 20s)) << p.program_output();
  ASSERT_TRUE(p.wait_log_file("[REG] registered sip:alice@test.local", 20s)) << p.log_file();
  // The dial page, its field focused: the accent outline, and typing lands in it.
  EXPECT_TRUE(shows(12, 58, kAccent)) << p.pixel(12, 58);
  EXPECT_TRUE(shows(16, 17, kSuccess));

  auto keychain = platform::system_keychain();
  auto stored = quit();
  EXPECT_TRUE(stored.first.onboarded);
  EXPECT_EQ(stored.first.active_profile().username, "alice");
  EXPECT_TRUE(stored.first.active_profile().remember_password);
  EXPECT_EQ(settings::load_password(*keychain, stored.first.active_profile()), "secret");
  ASSERT_TRUE(p.kamailio().wait_bindings("alice", 0, 20s));

  // The next start registers at once with the password from the keychain.
  ASSERT_TRUE(p.launch()) << p.program_output();
  EXPECT_TRUE(p.kamailio().wait_bindings("alice", 1, 20s)) << p.program_output();
  EXPECT_TRUE(shows(16, 17, kSuccess));
  quit();
}

// ---- 2. Calling out

TEST_F(WindowPeerTest, OutgoingCallWithEveryCallFeature) {
  Baresip bob, carol;
  ASSERT_NO_FATAL_FAILURE(start_phone(bob, "bob", BaresipAnswer::Manual));
  ASSERT_NO_FATAL_FAILURE(start_phone(carol, "carol"));
  ASSERT_NO_FATAL_FAILURE(start_alice());

  // A number and Enter in the dial field, which has the keyboard.
  p.type("bob");
  EXPECT_EQ(p.field_text(), "bob");
  p.key("Return");
  ASSERT_TRUE(bob.wait_event("CALL_INCOMING", 30s)) << p.log_file();
  ASSERT_TRUE(bob.command("accept"));
  ASSERT_TRUE(bob.wait_event("CALL_ESTABLISHED", 30s));
  ASSERT_TRUE(in_call());

  // The connected timer runs.
  const auto status_before = p.pixels(100, kStatusY - 8, 100, 16);
  EXPECT_TRUE(wait_until([&] { return p.pixels(100, kStatusY - 8, 100, 16) != status_before; }, kShowLimit, 100ms));

  // Mute for a while: bob hears the tone, silence, the tone again. The mute
  // begins once bob has heard the tone for a while, and the call goes on
  // after it until he hears it again for a while.
  ASSERT_TRUE(hears_tone(bob, 1500ms)) << "bob never heard us";
  const auto muted = Clock::now();
  p.click(kMuteX, kButtonsY);
  std::this_thread::sleep_for(2500ms);  // how long the mute lasts
  p.click(kMuteX, kButtonsY);
  p.wait_frame();
  const auto unmuted = Clock::now();
  ASSERT_TRUE(hears_tone(bob, 1500ms)) << "bob never heard us again";

  // Hold and resume.
  p.click(kHoldX, kButtonsY);
  EXPECT_TRUE(p.wait_log_file("[CALL] on hold", 20s)) << p.log_file();
  EXPECT_TRUE(row_shows(kStatusY, kWarning)) << "no \"On hold\" status";
  p.click(kHoldX, kButtonsY);
  EXPECT_TRUE(p.wait_log_file("[CALL] resumed", 20s)) << p.log_file();

  // Digits from the keypad.
  p.click(kKeypadX, kButtonsY);
  for (char digit : std::string("19#")) {
    const auto [x, y] = dtmf_key(digit);
    p.click(x, y);
    const std::string expected = std::string("received event: '") + digit + "'";
    EXPECT_TRUE(wait_until([&] { return bob.log().find(expected) != std::string::npos; }, kShowLimit)) << expected;
  }
  p.click(kKeypadX, kButtonsY);

  // Blind transfer to carol through the transfer bar, once its field has the keyboard.
  p.click(kTransferX, kSecondRowY);
  ASSERT_TRUE(field_focused(kTransferFieldY)) << "the transfer field has not the keyboard";
  p.type("carol");
  EXPECT_EQ(p.field_text(), "carol");
  p.key("Return");
  EXPECT_TRUE(carol.wait_event("CALL_ESTABLISHED", 30s)) << p.log_file();
  EXPECT_TRUE(p.wait_log_file("[CALL] ended: Transferred", 20s)) << p.log_file();
  ASSERT_TRUE(call_over());

  // What bob heard of us. Its recording begins with our first packet, which
  // a busy machine sends late, so the mute is found in the sound itself: the
  // first stretch of silence after the tone, about as long as the mute.
  auto heard_path = bob.wait_received_wav(20s);
  ASSERT_TRUE(heard_path);
  const auto bytes = read_file(*heard_path);

  auto heard = media::wav::parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(heard) << heard.error().to_string();
  const double rate = heard->rate_hz;
  const std::span<const std::int16_t> samples(heard->samples);
  constexpr double kWindowS = 0.1;
  const auto step = static_cast<std::size_t>(kWindowS * rate);
  std::vector<double> levels;
  for (std::size_t a = 0; a + step <= samples.size(); a += step)
    levels.push_back(zp::test::tone_amplitude(samples.subspan(a, step), 440, rate));
  const double peak = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
  ASSERT_GT(peak, 0.02) << "bob heard no tone";
  const auto tone = [&](std::size_t i) { return levels[i] > peak / 4; };
  const auto quiet = [&](std::size_t i) { return levels[i] < peak / 20; };
  const auto windows = [&](Clock::duration d) { return static_cast<std::size_t>(std::chrono::duration<double>(d).count() / kWindowS); };
  const std::size_t mute_windows = windows(unmuted - muted);

  std::size_t first_tone = 0;
  while (first_tone < levels.size() && !tone(first_tone)) ++first_tone;
  std::size_t run_start = first_tone, run_length = 0;
  for (std::size_t i = first_tone; i < levels.size() && run_length < mute_windows / 2; ++i) {
    if (!quiet(i)) {
      run_length = 0;
      continue;
    }
    if (run_length++ == 0) run_start = i;
  }
  ASSERT_GE(run_length, mute_windows / 2) << "bob never heard us go quiet";
  std::size_t run_end = run_start + run_length;
  while (run_end < levels.size() && quiet(run_end)) ++run_end;
  const auto tone_in = [&](std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from; i < std::min(to, levels.size()); ++i) n += tone(i);
    return n;
  };
  EXPECT_GE(tone_in(first_tone, run_start), windows(1s)) << "bob heard too little tone before mute";
  // Silence that outlasts the unmute by seconds is a mute not undone.
  EXPECT_LE(run_end - run_start, mute_windows + windows(3s)) << "bob heard silence for longer than the mute";
  EXPECT_GE(tone_in(run_end, run_end + windows(1500ms)), windows(1s)) << "bob heard no tone after unmute";

  // Once more with the call button, and hang up.
  bob.control().events();
  p.click(kCallX, kCallY);  // the dial text is still "bob"
  ASSERT_TRUE(bob.wait_event("CALL_INCOMING", 30s)) << p.log_file();
  ASSERT_TRUE(bob.command("accept"));
  ASSERT_TRUE(bob.wait_event("CALL_ESTABLISHED", 30s));
  ASSERT_TRUE(in_call());
  p.click(kHangUpX, kHangUpY);
  EXPECT_TRUE(bob.wait_event("CALL_CLOSED", 30s));
  ASSERT_TRUE(call_over());

  // The Recent list has the calls; a double click calls back. Its clicks
  // count as one double click only within 0.3 s of the window's frames: a
  // machine too busy for that takes them as two clicks, as it would a
  // person's, and the double click is tried again from the list.
  const auto dialled = [&] {
    const std::string log = p.log_file();
    std::size_t n = 0;
    for (auto at = log.find("[CALL] dialing"); at != std::string::npos; at = log.find("[CALL] dialing", at + 1)) ++n;
    return n;
  };
  const std::size_t calls = dialled();
  for (int attempt = 0; attempt < 5 && dialled() == calls; ++attempt) {
    p.click(112, 518);  // the Recent tab
    EXPECT_TRUE(wait_until([&] { return p.count_colour(48, kFirstRecentY - 16, 120, 16, kText, 40) > 0; }, kShowLimit))
        << "no entry in the Recent list";
    p.double_click(150, kFirstRecentY);
    if (!wait_until([&] { return dialled() > calls; }, 10s)) std::cerr << "the double click came as two clicks\n";
  }
  ASSERT_TRUE(bob.wait_event("CALL_INCOMING", 30s)) << p.log_file();
  p.key("Escape");  // hangs up while it rings
  EXPECT_TRUE(bob.wait_event("CALL_CLOSED", 30s));

  const auto [settings, history] = quit();
  ASSERT_GE(history.size(), 3u);
  EXPECT_EQ(history[0].direction, Direction::Outgoing);
  EXPECT_EQ(settings::user_part(history[0].remote), "bob");
  EXPECT_FALSE(history[0].duration);
  EXPECT_TRUE(history[1].duration);
  EXPECT_TRUE(history[2].duration);
}

// ---- 3. Being called, and 5. the log of it

class IncomingPeerTest : public WindowPeerTest {
 protected:
  void SetUp() override {
    WindowPeerTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start_phone(bob, "bob", BaresipAnswer::Auto, "Bob Smith"));
    ASSERT_NO_FATAL_FAILURE(start_alice());
  }
  // bob calls; the incoming-call screen shows its Answer button.
  void ring() {
    ASSERT_TRUE(bob.command("dial", "sip:alice@test.local"));
    ASSERT_TRUE(wait_until([&] { return p.count_colour(kAnswerX - 26, kIncomingButtonsY - 8, 16, 16, kSuccess, 24) > 0; },
                           kShowLimit))
        << "no incoming-call screen\n" << p.log_file();
  }
  void bob_hangs_up() {
    ASSERT_TRUE(bob.command("hangup"));
    ASSERT_TRUE(bob.wait_event("CALL_CLOSED", 30s));
    ASSERT_TRUE(call_over());
  }
  Baresip bob;
};

TEST_F(IncomingPeerTest, AnsweredDeclinedAndMissedCallsAndTheirLog) {
  ring();
  p.click(kAnswerX, kIncomingButtonsY);
  ASSERT_TRUE(bob.wait_event("CALL_ESTABLISHED", 30s)) << p.log_file();
  ASSERT_TRUE(in_call());
  bob_hangs_up();

  ring();
  p.key("Return");
  ASSERT_TRUE(bob.wait_event("CALL_ESTABLISHED", 30s)) << p.log_file();
  ASSERT_TRUE(in_call());  // here too, before bob hangs up
  bob_hangs_up();

  ring();
  p.click(kDeclineX, kIncomingButtonsY);
  auto closed = bob.wait_event("CALL_CLOSED", 30s);
  ASSERT_TRUE(closed);
  EXPECT_THAT(closed->param, testing::HasSubstr("486"));
  ASSERT_TRUE(call_over());

  ring();
  p.key("Escape");
  closed = bob.wait_event("CALL_CLOSED", 30s);
  ASSERT_TRUE(closed);
  EXPECT_THAT(closed->param, testing::HasSubstr("486"));
  ASSERT_TRUE(call_over());

  // Cancelled by the caller: a missed call, drawn in the danger colour.
  ring();
  bob_hangs_up();
  p.click(112, 518);  // the Recent tab
  EXPECT_TRUE(wait_until([&] { return p.count_colour(48, kFirstRecentY - 16, 120, 16, kDanger, 40) > 0; }, kShowLimit))
      << "no missed call on top of the Recent list";

  // The Log page shows the calls' lines; Clear empties it.
  p.click(262, 518);  // the Log tab
  const auto text_in_log = [&] { return p.count_colour(20, 76, 260, 400, kText, 60); };
  EXPECT_TRUE(wait_until([&] { return text_in_log() > 50; }, kShowLimit)) << "an empty log page";
  p.click(269, 49);  // Clear, at the right end of the title row
  EXPECT_TRUE(wait_until([&] { return text_in_log() == 0; }, kShowLimit)) << "the log page was not cleared";

  const auto [settings, history] = quit();
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history[0].direction, Direction::Missed);
  EXPECT_EQ(history[0].display, "Bob Smith");
  EXPECT_EQ(history[1].direction, Direction::Incoming);  // declined
  EXPECT_FALSE(history[1].duration);
  EXPECT_EQ(history[2].direction, Direction::Incoming);
  EXPECT_FALSE(history[2].duration);
  EXPECT_EQ(history[3].direction, Direction::Incoming);  // answered
  EXPECT_TRUE(history[3].duration);
  EXPECT_TRUE(history[4].duration);
  for (const auto& r : history) EXPECT_EQ(settings::user_part(r.remote), "bob");
  // The log file keeps what the page let go of.
  EXPECT_THAT(p.log_file(), testing::HasSubstr("[CALL] ended: Declined (486)"));
}

// ---- 4. A waiting call

TEST_F(WindowPeerTest, AWaitingCallAnsweredAndAnotherRejected) {
  Baresip bob, carol;
  ASSERT_NO_FATAL_FAILURE(start_phone(bob, "bob"));
  ASSERT_NO_FATAL_FAILURE(start_phone(carol, "carol", BaresipAnswer::Auto, "Carol"));
  ASSERT_NO_FATAL_FAILURE(start_alice(true));

  ASSERT_TRUE(bob.command("dial", "sip:alice@test.local"));
  ASSERT_TRUE(wait_until([&] { return p.count_colour(kAnswerX - 26, kIncomingButtonsY - 8, 16, 16, kSuccess, 24) > 0; },
                         kShowLimit));
  p.key("Return");
  ASSERT_TRUE(bob.wait_event("CALL_ESTABLISHED", 30s));

  // carol calls: the waiting row with its Answer button.
  ASSERT_TRUE(carol.command("dial", "sip:alice@test.local"));
  ASSERT_TRUE(row_shows(kWaitingRowY, kSuccess)) << "no waiting row\n" << p.log_file();
  p.click(kAnswerWaitingX, kWaitingRowY);
  EXPECT_TRUE(carol.wait_event("CALL_ESTABLISHED", 30s)) << p.log_file();
  // bob is on hold, and the held line names him.
  EXPECT_TRUE(p.wait_log_file("[CALL] on hold", 20s)) << p.log_file();
  EXPECT_TRUE(row_shows(kWaitingRowY - 3, kWarning)) << "no \"On hold: bob\" line";

  // carol hangs up: bob is back.
  ASSERT_TRUE(carol.command("hangup"));
  ASSERT_TRUE(carol.wait_event("CALL_CLOSED", 30s));
  EXPECT_TRUE(p.wait_log_file("[CALL] back to sip:bob@test.local", 20s)) << p.log_file();

  // carol again, rejected this time.
  carol.control().events();
  ASSERT_TRUE(carol.command("dial", "sip:alice@test.local"));
  ASSERT_TRUE(row_shows(kWaitingRowY, kSuccess)) << "no waiting row\n" << p.log_file();
  p.click(kRejectWaitingX, kWaitingRowY);
  auto closed = carol.wait_event("CALL_CLOSED", 30s);
  ASSERT_TRUE(closed);
  EXPECT_THAT(closed->param, testing::HasSubstr("486"));
  p.redraw();  // the frame after the one that took the click
  EXPECT_FALSE(row_shows(kWaitingRowY, kSuccess, 1s));
  ASSERT_TRUE(bob.command("hangup"));
  ASSERT_TRUE(call_over());

  const auto [settings, history] = quit();
  ASSERT_GE(history.size(), 3u);
  EXPECT_EQ(settings::user_part(history[0].remote), "carol");  // rejected
  EXPECT_FALSE(history[0].duration);
}

}  // namespace
}  // namespace zp::gui::app
