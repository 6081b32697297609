// The real program as a new user meets it: an address that does not parse
// is explained in the window and the next number is dialled at once, and a
// call that closing the window ends (ringing out, ringing here, connected)
// is in the stored history after exit.
#include "gui_app/program_fixture.h"

#include "support/wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using settings::Direction;
using test::ProgramFixture;
using zp::test::Baresip;
using zp::test::BaresipAnswer;
using zp::test::wait_until;

// The dark theme's colours.
constexpr const char* kSuccess = "#22a559";
constexpr const char* kDanger = "#e0433f";
// The hang-up disc of a call, the incoming-call screen's Answer button and
// the dial page's notice row (300 x 540 window).
constexpr int kHangUpX = 150, kHangUpY = 504;
constexpr int kAnswerX = 214, kIncomingButtonsY = 478;
constexpr int kNoticeTop = 453, kNoticeHeight = 14;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class WindowDialAndClosePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = p.start_peers();
    ASSERT_TRUE(started) << started.error().to_string();
    auto sound = p.start_sound();
    ASSERT_TRUE(sound) << sound.error().to_string();
    auto options = p.phone("bob");
    options.answer = BaresipAnswer::Manual;
    auto phone = bob.start(options);
    ASSERT_TRUE(phone) << phone.error().to_string();
    auto s = p.alice();
    s.log_to_file = true;
    p.prepare(s, {}, "secret");
  }

  // Starts the program and waits for its registration (the log file is
  // kept across runs: the line of this run is the one more).
  void launch_registered() {
    const std::size_t before = count_of(p.log_file(), "[REG] registered");
    ASSERT_TRUE(p.launch()) << p.program_output();
    ASSERT_TRUE(p.kamailio().wait_bindings("alice", 1, 10s)) << p.program_output();
    ASSERT_TRUE(wait_until([&] { return count_of(p.log_file(), "[REG] registered") > before; }, 10s)) << p.log_file();
  }

  // Closes the window; the program exits by itself and unregisters.
  void close_and_wait() {
    p.close_window();
    ASSERT_EQ(p.wait_exit(15s), 0) << p.program_output();
    ASSERT_TRUE(p.kamailio().wait_bindings("alice", 0, 5s));
  }

  bool shows(int x, int y, const std::string& colour, std::chrono::milliseconds timeout = 5s) {
    return wait_until([&] { return p.pixel(x, y) == colour; }, timeout, 100ms);
  }

  ProgramFixture p;
  Baresip bob;
};

TEST_F(WindowDialAndClosePeerTest, AnAddressThatDoesNotParseIsExplainedAndTheNextDialGoesOut) {
  ASSERT_NO_FATAL_FAILURE(launch_registered());
  // Typed into the dial field, which has the keyboard, and Enter.
  p.type("sip:1002@");
  p.key("Return");
  EXPECT_TRUE(p.wait_log_file("[ERR] Dial failed: SIP URI has no host: sip:1002@", 5s)) << p.log_file();
  EXPECT_TRUE(wait_until([&] { return p.count_colour(12, kNoticeTop, 276, kNoticeHeight, kDanger, 40) > 0; }, 5s))
      << "no notice on the dial page";

  // The text away, a number, Enter: the call goes out at once.
  p.key("Escape");
  p.type("bob");
  p.key("Return");
  ASSERT_TRUE(bob.wait_event("CALL_INCOMING", 10s)) << p.log_file();
  EXPECT_TRUE(p.wait_log_file("[CALL] dialing sip:bob@test.local", 5s)) << p.log_file();
  // Once it is out, the old reason goes.
  EXPECT_TRUE(wait_until([&] { return p.count_colour(12, kNoticeTop, 276, kNoticeHeight, kDanger, 40) == 0; }, 5s));
  ASSERT_TRUE(bob.command("hangup"));
  ASSERT_NO_FATAL_FAILURE(close_and_wait());
}

TEST_F(WindowDialAndClosePeerTest, CallsEndedByClosingTheWindowAreInTheStoredHistory) {
  struct Case {
    std::string name;
    std::function<void()> call;  // brings the call to the state the window closes in
    Direction direction;
    bool duration;
  } cases[] = {
      {"ringing out: CANCEL",
       [&] {
         p.type("bob");
         p.key("Return");
         ASSERT_TRUE(bob.wait_event("CALL_INCOMING", 10s)) << p.log_file();
       },
       Direction::Outgoing, false},
      {"ringing here: 486",
       [&] {
         ASSERT_TRUE(bob.command("dial", "sip:alice@test.local"));
         ASSERT_TRUE(wait_until(
             [&] { return p.count_colour(kAnswerX - 26, kIncomingButtonsY - 8, 16, 16, kSuccess, 24) > 0; }, 10s))
             << "no incoming-call screen\n" << p.log_file();
       },
       Direction::Incoming, false},
      {"connected: BYE",
       [&] {
         p.type("bob");
         p.key("Return");
         ASSERT_TRUE(bob.wait_event("CALL_INCOMING", 10s)) << p.log_file();
         ASSERT_TRUE(bob.command("accept"));
         ASSERT_TRUE(bob.wait_event("CALL_ESTABLISHED", 5s));
         ASSERT_TRUE(shows(kHangUpX - 20, kHangUpY, kDanger)) << "no call panel";
         std::this_thread::sleep_for(1200ms);  // a call of a second and more
       },
       Direction::Outgoing, true},
  };
  std::size_t calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bob.control().events();
    ASSERT_NO_FATAL_FAILURE(launch_registered());
    ASSERT_NO_FATAL_FAILURE(c.call());
    ASSERT_NO_FATAL_FAILURE(close_and_wait());
    // The far end was told, and the call is in the history.
    EXPECT_TRUE(bob.wait_event("CALL_CLOSED", 5s));
    const auto history = p.stored().second;
    ASSERT_EQ(history.size(), ++calls) << p.log_file();
    EXPECT_EQ(settings::user_part(history[0].remote), "bob");
    EXPECT_EQ(history[0].direction, c.direction);
    EXPECT_EQ(history[0].duration.has_value(), c.duration);
    if (c.duration && history[0].duration) {
      EXPECT_GE(*history[0].duration, 1u);
    }
  }
}

}  // namespace
}  // namespace zp::gui::app
