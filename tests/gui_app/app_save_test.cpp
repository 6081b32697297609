// A save that fails is logged once, with its cause.
#include "gui_app/app_fixture.h"
#include "gui_app/view_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zp::gui::app {
namespace {

namespace fs = std::filesystem;
using test::AppFixture;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(AppSave, AFailedSaveIsLoggedWithItsPrefixOnce) {
  AppFixture f(test::Given{test::signed_in(), {}, "secret"});
  // Where the store is replaced now stands a folder with something in it.
  const fs::path store = f.dir() / "zemtalPhone.store";
  fs::remove(store);
  fs::create_directories(store / "in the way");
  f.app().settings.dnd = !f.app().settings.dnd;
  f.app().save();
  ASSERT_FALSE(f.app().log_lines.lines().empty());
  const std::string& line = f.app().log_lines.lines().back();
  EXPECT_NE(line.find("[ERR] cannot save the settings: cannot replace"), std::string::npos) << line;
  EXPECT_EQ(count(line, "cannot save the settings"), 1u) << line;
}

}  // namespace
}  // namespace zp::gui::app
