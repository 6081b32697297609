// The texts, times and geometry the pages and call screens compute, without
// drawing them.
#include "gui/views/call_panel.h"
#include "gui/views/dial_page.h"
#include "gui/views/incoming_screen.h"
#include "gui/views/log_page.h"
#include "gui/views/pages.h"
#include "gui/views/recent_list.h"
#include "support/local_time.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <ctime>

namespace zp::gui {
namespace {

// Minutes have no leading zero, and the hours field appears only from 3600 s on, where the minutes
// become two digits: 3723 = 3600 + 2 * 60 + 3 gives "1:02:03". A negative count reads as zero, so
// -3 shows "0:00".
TEST(CallTime, MinutesAndSecondsThenHours) {
  struct Case {
    std::int64_t s;
    const char* text;
  };
  for (const Case& c : {Case{0, "0:00"}, Case{7, "0:07"}, Case{754, "12:34"}, Case{3599, "59:59"},
                        Case{3600, "1:00:00"}, Case{3723, "1:02:03"}, Case{-3, "0:00"}}) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(call_time_text(c.s), c.text);
  }
}

// Unlike the call time, the minutes are padded from the start (42 gives "00:42"), while the hours
// never are: 3725 gives "1:02:05". The count is unsigned, so there is no case below zero.
TEST(Duration, TwoDigitMinutesThenHours) {
  struct Case {
    std::uint64_t s;
    const char* text;
  };
  for (const Case& c : {Case{42, "00:42"}, Case{754, "12:34"}, Case{3599, "59:59"}, Case{3600, "1:00:00"},
                        Case{3725, "1:02:05"}, Case{36000, "10:00:00"}}) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(duration_text(c.s), c.text);
  }
}

// Fixes the time zone, so that the expected labels hold on any machine. The tzset() after setting
// TZ is needed because the C library keeps the zone it last read.
class HistoryTime : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TZ", "Europe/Berlin");
    tzset();
  }
  void TearDown() override { tzset(); }
  test::ScopedEnv env_;
};

// The label goes by calendar days, not hours passed: 23:59 on the 9th is 31 minutes before `now`
// and still gets a weekday. Weekdays stop at six days because the seventh day back, 3 March, is a
// Sunday like today and its name would be ambiguous. A later day gets a date, never a weekday.
TEST_F(HistoryTime, TimeTodayWeekdayThisWeekElseDayAndMonth) {
  using test::local_time;
  const std::time_t now = local_time(2024, 3, 10, 0, 30, 0);  // a Sunday, half past midnight
  struct Case {
    std::time_t started;
    const char* text;
  };
  for (const Case& c : {Case{local_time(2024, 3, 10, 0, 5, 0), "00:05"},
                        Case{local_time(2024, 3, 9, 23, 59, 0), "Sat"},  // yesterday, though not an hour ago
                        Case{local_time(2024, 3, 4, 9, 5, 0), "Mon"},    // six days ago
                        Case{local_time(2024, 3, 3, 9, 5, 0), "03 Mar"},  // seven
                        Case{local_time(2024, 3, 11, 8, 0, 0), "11 Mar"},  // after today
                        Case{local_time(2023, 12, 31, 8, 0, 0), "31 Dec"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(history_time_label(c.started, now), c.text);
  }
  // Across the change to summer time: still calendar days.
  EXPECT_EQ(history_time_label(local_time(2024, 3, 30, 12, 0, 0), local_time(2024, 3, 31, 23, 0, 0)), "Sat");
  // This day has only 23 hours, as the clocks skip from 02:00 to 03:00; the label must still be
  // the local clock time.
  EXPECT_EQ(history_time_label(local_time(2024, 3, 31, 9, 5, 0), local_time(2024, 3, 31, 23, 0, 0)), "09:05");
}

// The year of INT64_MAX seconds doesn't fit the int in std::tm, so the conversion to local time
// fails. The label must then be empty.
TEST_F(HistoryTime, NoTextForATimeThatIsNoDate) {
  EXPECT_EQ(history_time_label(INT64_MAX, test::local_time(2024, 3, 10, 12, 0, 0)), "");
}

// An empty display name counts the same as a missing one. The user part ends at the "@", so host
// and parameters are left out.
TEST(CallerName, DisplayNameUnlessEmptyElseTheUserPart) {
  EXPECT_EQ(caller_name(std::string("Bob Smith"), "sip:bob@example.com"), "Bob Smith");
  EXPECT_EQ(caller_name(std::string(""), "sip:100@example.com;transport=tcp"), "100");
  EXPECT_EQ(caller_name(std::nullopt, "sip:100@example.com;transport=tcp"), "100");
}

// The smallest height is the tight one: the area ends at 494, the button's centre is at 464 and
// its circle begins at 439. The keypad reaches down to 369, which leaves 70 pixels for sliders 52
// high.
TEST(CallPanelLayout, TheSlidersEndAboveTheHangUpButton) {
  // From the smallest window to the largest.
  for (float height : {454.0f, 494.0f, 948.0f}) {
    SCOPED_TRACE(height);
    const ImRect area(ImVec2(12, 40), ImVec2(288, 40 + height));
    const CallPanelLayout l = call_panel_layout(area);
    EXPECT_FLOAT_EQ(l.hang_up_centre.y, area.Max.y - 30);
    EXPECT_FLOAT_EQ(l.hang_up_radius, 25);
    EXPECT_LT(l.sliders.Max.y, l.hang_up_sense().Min.y);
    EXPECT_FLOAT_EQ(l.sliders.GetHeight(), 24 + 4 + 24);
    EXPECT_LE(l.transfer_bar.Max.y, l.sliders.Min.y);
    EXPECT_FLOAT_EQ(l.transfer_bar.Min.y, area.Min.y + 104);
    // The in-call keypad (to 329 below the top) stays clear of the sliders.
    EXPECT_LT(area.Min.y + 329, l.sliders.Min.y);
  }
}

TEST(CallingDots, AWaveThatNeverFadesBelowAQuarter) {
  for (double t = 0; t < 3; t += 0.01) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(calling_dot_fade(t, k), 0.25f - 1e-6f);
      EXPECT_LE(calling_dot_fade(t, k), 1.0f + 1e-6f);
    }
  }
  // Dot 1 follows dot 0 by 0.7 / 4 s.
  EXPECT_NEAR(calling_dot_fade(1.0 + 0.175, 1), calling_dot_fade(1.0, 0), 1e-5);
}

// At 0.8 cycles a second this time is 3.25 cycles, and only the 0.25 counts. Ring 0 has radius 34
// + 0.25 * 32 = 42 and fade 1 - 0.25; ring 1, half a cycle on at 0.75, has 34 + 24 = 58 and 0.25.
TEST(IncomingRings, GrowFrom34To66AndFadeHalfACycleApart) {
  const auto rings = incoming_rings(3.25 / 0.8);
  EXPECT_NEAR(rings[0].radius, 42, 1e-3);
  EXPECT_NEAR(rings[0].fade, 0.75, 1e-3);
  EXPECT_NEAR(rings[1].radius, 58, 1e-3);
  EXPECT_NEAR(rings[1].fade, 0.25, 1e-3);  // the outer one fainter
}

// The space is (height - 360) / 2, held between 12 and 80: 400 gives 20, while 380 would give 10
// and is raised to 12. The result is rounded to 1/32 of a pixel, so 441.3 gives 40.65625 and not
// 40.65.
TEST(SignInPage, TopSpaceCentresWithinItsLimits) {
  struct Case {
    float height;
    float space;
  };
  for (const Case& c : {Case{520, 80}, Case{380, 12}, Case{400, 20}, Case{1000, 80}, Case{200, 12},
                        Case{441.3f, 40.65625f}}) {
    SCOPED_TRACE(c.height);
    EXPECT_FLOAT_EQ(sign_in_top_space(c.height), c.space);
  }
}

TEST(DialPreview, TheAddressATextDialsAtTheAccountsHost) {
  EXPECT_EQ(dial_preview("201", "example.com"), "sip:201@example.com");
  EXPECT_EQ(dial_preview("  201 ", "example.com"), "sip:201@example.com");
  EXPECT_EQ(dial_preview("bob@other.net", "example.com"), "sip:bob@other.net");
  EXPECT_EQ(dial_preview("201", ""), std::nullopt);  // no domain, no server
  EXPECT_EQ(dial_preview("   ", "example.com"), std::nullopt);
  EXPECT_EQ(dial_preview("sip:", "example.com"), std::nullopt);  // no address
}

// The closing bracket is part of the match, which is why "[ERROR]" fails. Position doesn't matter,
// so a tag quoted inside another line's message counts too.
TEST(LogPage, ErrorLinesHoldTheWholeTagAnywhere) {
  EXPECT_TRUE(is_error_line("12:00:00 [ERR] registration failed: 403"));
  EXPECT_TRUE(is_error_line("12:00:00 [CALL] remote said \"[ERR] oops\""));
  EXPECT_FALSE(is_error_line("12:00:00 [ERROR] not ours"));
  EXPECT_FALSE(is_error_line("12:00:00 [CALL] ended: ERR"));
}

TEST(LogPage, CopyJoinsTheLinesWithoutATrailingLineFeed) {
  app::LogLines lines;
  EXPECT_EQ(log_copy_text(lines), "");
  lines.push("[APP] one", 0);
  lines.push("[APP] two", 0);
  lines.push("[APP] three", 0);
  const auto& l = lines.lines();
  EXPECT_EQ(log_copy_text(lines), l[0] + "\n" + l[1] + "\n" + l[2]);
}

}  // namespace
}  // namespace zp::gui
