// The real zenity on a private X server, driven as a user drives it: a WAV
// file chosen through the filter, a folder chosen, a dialog cancelled.
#include "platform/file_dialog.h"

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "support/zenity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace zp::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = DialogRequest::Kind;

class FileDialogPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = xvfb_.start();
    ASSERT_TRUE(started) << started.error().to_string();
    // zenity's settings and recent files go to this test's home.
    env_.set(xvfb_.client_env()).set("HOME", home_.path().string());
    env_.set("XDG_CONFIG_HOME", (home_ / "config").string()).set("XDG_DATA_HOME", (home_ / "data").string());
    env_.unset("DBUS_SESSION_BUS_ADDRESS");
    dialog_ = zenity_file_dialog();
    ASSERT_TRUE(dialog_->available()) << "zenity is not installed";
  }

  // The dialog on a thread of its own, as the window's frame waits for it.
  std::shared_future<Result<std::optional<fs::path>>> open(DialogRequest request) {
    dialogs_.push_back(std::async(std::launch::async, [this, request] { return dialog_->choose(request); }).share());
    return dialogs_.back();
  }

  std::unique_ptr<FileDialog> dialog_;
  // Before the X server: a test that fails with a dialog open ends it by
  // ending the server, rather than waiting for it.
  std::vector<std::shared_future<Result<std::optional<fs::path>>>> dialogs_;
  test::Xvfb xvfb_;
  test::TempDir home_;
  test::ScopedEnv env_;
};

TEST_F(FileDialogPeerTest, ChoosesAFileAFolderOrNothing) {
  const fs::path sounds = home_ / "My Sounds";
  fs::create_directories(sounds);
  std::ofstream(sounds / "bell 'two'.wav") << "RIFF";
  test::ZenityDriver zenity(xvfb_.display());

  auto file = open({Kind::File, "Ringtone", FileFilter{"WAV", {"wav"}}, {}});
  ASSERT_TRUE(zenity.wait_shown(10s));
  zenity.choose(sounds / "bell 'two'.wav");
  ASSERT_EQ(file.wait_for(10s), std::future_status::ready);
  auto chosen = file.get();
  ASSERT_TRUE(chosen) << chosen.error().to_string();
  EXPECT_EQ(*chosen, sounds / "bell 'two'.wav");

  auto folder = open({Kind::Folder, "Recordings folder", std::nullopt, home_.path()});
  ASSERT_TRUE(zenity.wait_shown(10s));
  zenity.choose(sounds);
  ASSERT_EQ(folder.wait_for(10s), std::future_status::ready);
  chosen = folder.get();
  ASSERT_TRUE(chosen) << chosen.error().to_string();
  EXPECT_EQ(*chosen, sounds);

  auto cancelled = open({Kind::File, "Ringtone", FileFilter{"WAV", {"wav"}}, sounds / "bell 'two'.wav"});
  ASSERT_TRUE(zenity.wait_shown(10s));
  zenity.cancel();
  ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
  chosen = cancelled.get();
  ASSERT_TRUE(chosen) << chosen.error().to_string();
  EXPECT_EQ(*chosen, std::nullopt);
  EXPECT_TRUE(zenity.wait_gone(5s));
}

}  // namespace
}  // namespace zp::platform
