// Clicks as a touch tap, a remote desktop or a script sends them: the
// pointer's move and the press come in the same instant, and nothing moves
// the pointer afterwards. The clicked item reacts in the frame that sees the
// click, not at some later input.
#include "gui_app/program_fixture.h"

#include "support/command.h"
#include "support/wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using test::ProgramFixture;

constexpr const char* kAccent = "#3b82f6";  // dark theme

class WindowClicksPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = p.start_peers();
    ASSERT_TRUE(started) << started.error().to_string();
  }

  void launch(const settings::Settings& s) {
    p.prepare(s, {}, "secret");
    ASSERT_TRUE(p.launch()) << p.program_output();
    const std::string found = xdotool({"search", "--onlyvisible", "--class", "zemtalPhone"});
    std::istringstream lines(found);
    ASSERT_TRUE(std::getline(lines, window_) && !window_.empty()) << found;
  }

  std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"env", "DISPLAY=" + p.display(), "xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return zp::test::run_command(argv).out;
  }

  // The move and the click in one command: the press comes with the move.
  void tap(int x, int y) {
    xdotool({"mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"});
  }

  // The link "Other provider", the lowest text in the accent colour on the
  // sign-in page: a point inside its glyphs.
  int other_provider_y() {
    constexpr int kTop = 200;
    const auto colours = p.pixels(60, kTop, 180, 540 - kTop);
    int lowest = -1;
    for (std::size_t i = 0; i < colours.size(); ++i)
      if (near(colours[i], kAccent)) lowest = static_cast<int>(i / 180);
    return lowest < 0 ? -1 : kTop + lowest - 3;
  }

  static bool near(const std::string& a, const std::string& b) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(std::stoi(a.substr(1 + 2 * i, 2), nullptr, 16) - std::stoi(b.substr(1 + 2 * i, 2), nullptr, 16)) > 8)
        return false;
    return true;
  }

  // The tab bar's selection mark (28 x 2 at its top edge) over tab `i`.
  bool tab_marked(int i) {
    const int centre = 300 * (2 * i + 1) / 8;
    return p.count_colour(centre - 12, 540 - 44, 24, 2, kAccent, 8) >= 20;
  }

  ProgramFixture p;
  std::string window_;
};

TEST_F(WindowClicksPeerTest, ATabReactsToATapWithoutAnotherPointerEvent) {
  launch(p.alice());
  ASSERT_TRUE(zp::test::wait_until([&] { return tab_marked(0); }, 20s, 100ms)) << "no dial page";
  // Each tab in turn, the Dial tab last: the dial field holds the keyboard
  // before the first tap and again before the last.
  for (int tab : {1, 2, 3, 0}) {
    SCOPED_TRACE(tab);
    tap(300 * (2 * tab + 1) / 8, 540 - 22);
    EXPECT_TRUE(zp::test::wait_until([&] { return tab_marked(tab); }, 20s, 100ms));
  }
}

TEST_F(WindowClicksPeerTest, OtherProviderReactsToATap) {
  auto s = p.alice();
  s.onboarded = false;
  s.profiles.front().remember_password = false;
  launch(s);
  // The link opens the Account page, whose tab is marked.
  const int y = other_provider_y();
  ASSERT_GT(y, 0) << "no link";
  tap(150, y);
  EXPECT_TRUE(zp::test::wait_until([&] { return tab_marked(2); }, 20s, 100ms));
}

}  // namespace
}  // namespace zp::gui::app
