/*
 * Checks the decisions the window shell makes without opening a window: when to draw next, which
 * remembered geometry to accept, how other threads wake the main loop, and the options it starts
 * with. The schedule tests pass in their own times, so they need no sleeping: next() only asks,
 * while begin_frame() uses up what is due. The threaded waker test is the one that runs in real
 * time.
 */
#include "gui/app/geometry.h"
#include "gui/app/native_options.h"
#include "gui/app/repaint_schedule.h"
#include "gui/app/waker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using Kind = RepaintSchedule::Next::Kind;
// An arbitrary fixed start; the tests only add offsets to it.
const RepaintSchedule::Clock::time_point t0{std::chrono::seconds(1000)};

TEST(RepaintSchedule, IdleWaitsForEvents) {
  RepaintSchedule s;
  EXPECT_EQ(s.next(t0).kind, Kind::WaitForEvents);
}

TEST(RepaintSchedule, InputDrawsAFrameAndOneMore) {
  RepaintSchedule s;
  s.input();
  EXPECT_EQ(s.next(t0).kind, Kind::DrawNow);
  s.begin_frame(t0);
  EXPECT_EQ(s.next(t0).kind, Kind::DrawNow);  // the follow-up
  s.begin_frame(t0 + 16ms);
  EXPECT_EQ(s.next(t0 + 16ms).kind, Kind::WaitForEvents);
}

// Input sets the frames owed back to two and doesn't add to them. One is left when the second
// input comes; adding would make three, and a frame would still be owed at the end.
TEST(RepaintSchedule, InputDuringAFrameAsksForAnother) {
  RepaintSchedule s;
  s.input();
  s.begin_frame(t0);
  s.input();
  s.begin_frame(t0 + 16ms);
  s.begin_frame(t0 + 32ms);  // the follow-up of the second input
  EXPECT_EQ(s.next(t0 + 32ms).kind, Kind::WaitForEvents);
}

TEST(RepaintSchedule, ADelayedRepaintWaitsUntilItsTime) {
  RepaintSchedule s;
  s.repaint_at(t0 + 250ms);
  auto n = s.next(t0);
  EXPECT_EQ(n.kind, Kind::WaitUntil);
  EXPECT_EQ(n.until, t0 + 250ms);
  // Input in between draws, and the request still stands.
  s.input();
  // Both frames begin before 250 ms, so they use up the input's two frames but leave the timed
  // request alone.
  s.begin_frame(t0 + 100ms);
  s.begin_frame(t0 + 116ms);
  n = s.next(t0 + 116ms);
  EXPECT_EQ(n.kind, Kind::WaitUntil);
  EXPECT_EQ(n.until, t0 + 250ms);
  // The request is due at its exact time, not just after it.
  EXPECT_EQ(s.next(t0 + 250ms).kind, Kind::DrawNow);
  s.begin_frame(t0 + 251ms);
  EXPECT_EQ(s.next(t0 + 251ms).kind, Kind::WaitForEvents);
}

// Only the earliest time is kept: once the 33 ms frame has begun, the 1800 ms request is gone as
// well, or the last check would find a WaitUntil.
TEST(RepaintSchedule, TheEarliestRequestWinsAndARequestInAFrameIsForTheNext) {
  RepaintSchedule s;
  s.repaint_at(t0 + 1800ms);
  s.repaint_at(t0 + 33ms);
  EXPECT_EQ(s.next(t0).until, t0 + 33ms);
  s.begin_frame(t0 + 33ms);
  // The same time as the frame's own start, yet it must survive, since begin_frame() clears
  // requests before the frame's work makes new ones.
  s.repaint_at(t0 + 33ms);  // "now", from inside the frame
  EXPECT_EQ(s.next(t0 + 40ms).kind, Kind::DrawNow);
  s.begin_frame(t0 + 40ms);
  EXPECT_EQ(s.next(t0 + 40ms).kind, Kind::WaitForEvents);
}

// Any white space may separate or surround the numbers, but there must be exactly four whole ones
// with nothing after them.
TEST(Geometry, FormatAndParse) {
  const Geometry g{-20, 35, 300, 540};
  EXPECT_EQ(format_geometry(g), "-20 35 300 540");
  EXPECT_EQ(parse_geometry("-20 35 300 540"), g);
  EXPECT_EQ(parse_geometry("  1 2\t3 4 \n"), (Geometry{1, 2, 3, 4}));
  for (const char* bad : {"", "1 2 3", "1 2 3 4 5", "1 2 3 x", "1.5 2 3 4", "+1 2 3 4 extra"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_geometry(bad));
  }
}

// Only the window's top left corner area has to lie on a single monitor, not the whole window: the
// second case reaches down to 1500 on a monitor 1024 high. Twenty pixels of it are too few, as at
// x = 1900 or y = 1060. The size limits are inclusive.
TEST(Geometry, RestoredOnlyOnAMonitorAndWithinTheLimits) {
  const ScreenRect monitors[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const Size min{280, 500}, max{520, 1000};
  const struct {
    Geometry g;
    bool ok;
  } cases[] = {
      {{100, 100, 300, 540}, true},
      {{2000, 500, 520, 1000}, true},   // on the second monitor
      {{1900, 100, 300, 540}, false},   // its corner straddles two monitors
      {{3300, 100, 300, 540}, false},   // right of every monitor
      {{-50, 100, 300, 540}, false},
      {{100, 1060, 300, 540}, false},   // its corner below the first monitor
      {{100, 100, 279, 540}, false},
      {{100, 100, 300, 1001}, false},
      {{100, 100, 280, 500}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format_geometry(c.g));
    EXPECT_EQ(can_restore(c.g, monitors, min, max), c.ok);
  }
  // With no monitors there is nowhere to restore to.
  EXPECT_FALSE(can_restore({100, 100, 300, 540}, {}, min, max));
}

// take_pending() clears the mark it reports, so a second call finds nothing. Copies share one
// state: switching off the original silences the copy.
TEST(Waker, PostsUntilSwitchedOff) {
  std::atomic<int> posts{0};
  Waker wake([&] { ++posts; });
  EXPECT_FALSE(wake.take_pending());
  wake();
  EXPECT_EQ(posts, 1);
  EXPECT_TRUE(wake.take_pending());
  EXPECT_FALSE(wake.take_pending());
  Waker copy = wake;
  wake.switch_off();
  copy();
  EXPECT_EQ(posts, 1);
}

// switch_off() has to wait for a post already running on another thread, so that what the post
// uses can be destroyed afterwards.
TEST(Waker, NoPostRunsOnceSwitchOffHasReturned) {
  std::atomic<bool> off{false};
  std::atomic<int> late{0};
  Waker wake([&] {
    if (off) ++late;
  });
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      while (!stop) wake();
    });
  std::this_thread::sleep_for(5ms);
  wake.switch_off();
  // Set only after switch_off() has returned, so a post that sees it has run too late. The threads
  // go on calling for a while to give such a post its chance.
  off = true;
  std::this_thread::sleep_for(5ms);
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(late, 0);
}

TEST(NativeOptions, TheProgramsWindow) {
  const WindowOptions o = native_options();
  EXPECT_EQ(o.title, "zemtalPhone");
  EXPECT_EQ(o.app_id, "zemtalPhone");
  EXPECT_EQ(o.inner_size.width, 300);
  EXPECT_EQ(o.inner_size.height, 540);
  EXPECT_EQ(o.min_inner_size.width, 280);
  EXPECT_EQ(o.min_inner_size.height, 500);
  EXPECT_EQ(o.max_inner_size.width, 520);
  EXPECT_EQ(o.max_inner_size.height, 1000);
  ASSERT_TRUE(o.icon);
  EXPECT_EQ(o.icon->width, 256);
  EXPECT_EQ(o.icon->height, 256);
  // Checked before indexing. Pixels are four bytes, row by row, with alpha last: index 3 is the
  // top left pixel's alpha, and the other one belongs to column 20 of row 128.
  ASSERT_EQ(o.icon->rgba.size(), 256u * 256u * 4u);
  EXPECT_EQ(o.icon->rgba[3], 0);                           // a transparent corner
  EXPECT_EQ(o.icon->rgba[(128 * 256 + 20) * 4 + 3], 255);  // the blue square
}

// The bytes begin like a PNG but break off before a full signature; they and empty input both give
// no icon.
TEST(NativeOptions, AnIconThatCannotBeDecodedIsNoIcon) {
  const unsigned char junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_FALSE(decode_icon(junk));
  EXPECT_FALSE(decode_icon({}));
}

}  // namespace
}  // namespace zp::gui::app
