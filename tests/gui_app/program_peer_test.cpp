// The whole program in its window on a private X server, with its password
// in gnome-keyring and kamailio as its server: it registers at start, the
// header shows it, closing the window hangs up, unregisters and exits, the
// window comes back where it was, and the log file gets the log.
#include "gui_app/program_fixture.h"

#include "support/wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using test::ProgramFixture;

class ProgramPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = p.start_peers();
    ASSERT_TRUE(started) << started.error().to_string();
  }
  ProgramFixture p;
};

TEST_F(ProgramPeerTest, RegistersAtStartAndClosingUnregistersAndExits) {
  auto s = p.alice();
  s.log_to_file = true;
  p.prepare(s, {}, "secret");
  ASSERT_TRUE(p.launch()) << p.program_output();
  ASSERT_TRUE(p.kamailio().wait_bindings("alice", 1, 20s)) << p.program_output();
  // The header's dot turns to the success colour (dark theme).
  EXPECT_TRUE(zp::test::wait_until([&] { return p.pixel(16, 17) == "#22a559"; }, 20s)) << p.pixel(16, 17);
  EXPECT_TRUE(p.wait_log_file("[REG] registered sip:alice@test.local", 20s)) << p.log_file();

  // The window waits at most 3 s for the worker, which bounds the
  // unregistration by 3 s too: only a wait without a bound misses the limit.
  p.close_window();
  const auto status = p.wait_exit(15s);
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(*status, 0) << p.program_output();
  EXPECT_TRUE(p.kamailio().wait_bindings("alice", 0, 2s)) << "not unregistered";
  EXPECT_TRUE(p.stored().first.onboarded);
}

TEST_F(ProgramPeerTest, TheWindowComesBackWhereItWas) {
  p.prepare(p.alice(), {}, "secret");
  ASSERT_TRUE(p.launch()) << p.program_output();
  const test::WindowGeometry moved{120, 90, 360, 640};
  p.set_geometry(moved);
  const auto before = p.geometry();
  EXPECT_EQ(before.width, moved.width);
  EXPECT_EQ(before.height, moved.height);
  p.close_window();
  ASSERT_EQ(p.wait_exit(20s), 0) << p.program_output();
  ASSERT_TRUE(p.launch()) << p.program_output();
  EXPECT_EQ(p.geometry(), before);
}

}  // namespace
}  // namespace zp::gui::app
