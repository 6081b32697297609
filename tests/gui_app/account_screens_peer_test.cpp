// Screenshots of the Account segment and of each settings section in both
// themes, for people to look at: tools/account-screenshots.sh runs this with
// ZP_SCREENSHOT_DIR set; without it there is nothing to do.
#include "gui_app/account_program_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zp::gui::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AccountScreen;
using test::ProgramFixture;

TEST(AccountScreens, EverySegmentAndSectionInBothThemes) {
  const char* out = std::getenv("ZP_SCREENSHOT_DIR");
  if (!out) GTEST_SKIP() << "ZP_SCREENSHOT_DIR is not set";
  fs::create_directories(out);
  ProgramFixture p;
  auto started = p.start_peers();
  ASSERT_TRUE(started) << started.error().to_string();
  AccountScreen screen(p);
  for (const auto theme : {settings::Theme::Dark, settings::Theme::Light}) {
    const std::string name = theme == settings::Theme::Dark ? "dark" : "light";
    auto s = p.alice();
    s.theme = theme;
    s.profiles.push_back(settings::Profile());  // a second account, so that Del is enabled
    p.prepare(s, {}, "secret");
    ASSERT_TRUE(p.launch()) << p.program_output();
    ASSERT_TRUE(p.kamailio().wait_bindings("alice", 1, 10s));
    auto shot = [&](const std::string& what) {
      p.move_mouse(299, 300);  // nothing hovered
      p.redraw();
      const auto path = p.screenshot("account-" + what + "-" + name);
      fs::copy_file(path, fs::path(out) / path.filename(), fs::copy_options::overwrite_existing);
    };
    screen.open();
    shot("account");
    p.click(12 + 276 - 68 + 4 + 13, 107);  // "+"
    p.redraw();  // the menu is sized in the frame it opens and shown in the next
    const auto menu = p.screenshot("account-add-menu-" + name);
    fs::copy_file(menu, fs::path(out) / menu.filename(), fs::copy_options::overwrite_existing);
    p.click(150, 460);  // closes the menu
    screen.press_delete();
    shot("delete");
    const char* sections[] = {"audio", "codecs", "calls", "network", "app"};
    for (int i = 0; i < 5; ++i) {
      screen.settings(i);
      shot(sections[i]);
    }
    p.close_window();
    ASSERT_EQ(p.wait_exit(10s), 0);
  }
}

}  // namespace
}  // namespace zp::gui::app
