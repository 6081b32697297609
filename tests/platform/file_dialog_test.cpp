// zenity as the file dialog: its argument vector, and what its exit tells,
// through stand-in programs that answer as zenity does. The real zenity on
// an X server is in file_dialog_peer_test.cpp.
#include "platform/file_dialog.h"

#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace zp::platform {
namespace {

namespace fs = std::filesystem;
using Kind = DialogRequest::Kind;
using ::testing::ElementsAre;

// An executable shell script standing in for zenity.
fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
  // The cases of one test reuse the same name, so each call overwrites the script before it.
  const fs::path path = dir / name;
  // The unnamed stream ends with this statement, which flushes and closes the script before it is
  // run. Linux refuses to execute a file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

// Line breaks stay in the text, so a missing or an extra one shows in a comparison. A file that
// cannot be opened reads as an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each expected vector is compared whole, so the order counts too: the title, then the filter or
// --directory, then the start. An empty title or start gives no option at all. The extension wav
// becomes *.[wW][aA][vV], one bracket pair per letter, while the 3 of mp3 has no case and stays
// bare.
TEST(ZenityArguments, OneElementPerOptionAndTheFilterInAnyCase) {
  struct Case {
    std::string name;
    DialogRequest request;
    std::vector<std::string> args;
  } cases[] = {
      {"file with filter and start",
       {Kind::File, "Ringtone", FileFilter{"WAV", {"wav"}}, "/home/a/My Sounds/bell.wav"},
       {"--file-selection", "--title=Ringtone", "--file-filter=WAV | *.[wW][aA][vV]",
        "--filename=/home/a/My Sounds/bell.wav"}},
      {"folder: opened, not preselected", {Kind::Folder, "Recordings folder", std::nullopt, "/home/a/rec"},
       {"--file-selection", "--title=Recordings folder", "--directory", "--filename=/home/a/rec/"}},
      {"folder with its slash", {Kind::Folder, "", std::nullopt, "/home/a/rec/"},
       {"--file-selection", "--directory", "--filename=/home/a/rec/"}},
      {"nothing but a file", {Kind::File, "", std::nullopt, ""}, {"--file-selection"}},
      {"digits stay as they are", {Kind::File, "", FileFilter{"Audio", {"mp3", "wav"}}, ""},
       {"--file-selection", "--file-filter=Audio | *.[mM][pP]3 *.[wW][aA][vV]"}},
      {"a folder ignores a filter", {Kind::Folder, "", FileFilter{"WAV", {"wav"}}, ""},
       {"--file-selection", "--directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zenity_arguments(c.request), c.args);
  }
}

TEST(ZenityDialog, WithoutZenityThereIsNoDialog) {
  test::TempDir empty;
  test::ScopedEnv env;
  // A PATH that holds only an empty folder hides a zenity installed on the machine.
  env.set("PATH", empty.path().string());
  auto dialog = zenity_file_dialog();
  EXPECT_FALSE(dialog->available());
  // Calling choose() without the program is an error, not an empty success, so a caller can tell
  // it from a cancelled dialog.
  auto chosen = dialog->choose({});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().to_string(), "zenity is not installed");
  EXPECT_FALSE(zenity_file_dialog("/nonexistent/zenity")->available());
}

// The script writes each argument on a line of its own and then prints a fixed path, so one run
// shows both what zenity receives and how its answer is read.
TEST(ZenityDialog, IsFoundOnPathAndGetsItsArgumentsUntouched) {
  test::TempDir dir;
  // A relative PATH entry is passed over: it would depend on the folder the
  // program was started in.
  script(dir.path(), "zenity", "printf '%s\\n' \"$@\" > \"" + (dir / "args").string() + "\"\nprintf '%s\\n' /a/b.wav\n");
  test::ScopedEnv env;
  // The relative entry comes first, so the search has to go past it to reach the script.
  env.set("PATH", "bin:" + dir.path().string());
  auto dialog = zenity_file_dialog();
  ASSERT_TRUE(dialog->available());
  // A start that a shell would take apart.
  const fs::path start = dir / "it's $(touch pwned) `x` \"q\".wav";
  // The start exists, so it is expected to arrive whole. A start whose folder is gone would be
  // replaced by the nearest folder above it.
  std::ofstream(start) << "";
  auto chosen = dialog->choose({Kind::File, "Ringtone", FileFilter{"WAV", {"wav"}}, start});
  ASSERT_TRUE(chosen) << chosen.error().to_string();
  EXPECT_EQ(*chosen, fs::path("/a/b.wav"));
  // A shell in between would have expanded the $(...) and the backquotes or split the name at its
  // spaces; here the start has to come back byte for byte as the fourth argument.
  EXPECT_EQ(read(dir / "args"), "--file-selection\n--title=Ringtone\n--file-filter=WAV | *.[wW][aA][vV]\n--filename=" +
                                    start.string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(ZenityDialog, ExitStatusMeansChosenCancelledOrFailed) {
  test::TempDir dir;
  // An empty error marks a run that succeeds, and then an empty chosen means cancelled. Exit 1 and
  // exit 0 without output both count as that. Only the line break at the end of the output is
  // dropped: the one inside two\nlines.wav belongs to the name.
  struct Case {
    std::string name;
    std::string body;
    std::optional<fs::path> chosen;  // for a success
    std::string error;               // for a failure
  } cases[] = {
      {"chosen, with spaces and a line break kept",
       "printf '%s\\n' '/home/a/My Sounds/two\nlines.wav'\n", fs::path("/home/a/My Sounds/two\nlines.wav"), ""},
      {"chosen without a line break", "printf '/x.wav'\n", fs::path("/x.wav"), ""},
      {"cancelled", "exit 1\n", std::nullopt, ""},
      {"ok with nothing", "exit 0\n", std::nullopt, ""},
      {"failed, with its complaint", "echo 'Gtk-Message: noise' >&2\necho 'cannot open display' >&2\nexit 255\n",
       std::nullopt, "zenity exited with status 255: cannot open display"},
      {"failed silently", "exit 5\n", std::nullopt, "zenity exited with status 5"},
      {"killed", "kill -9 $$\n", std::nullopt, "zenity ended by signal 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The dialog gets the path of the script directly, so PATH is not searched and needs no change
    // here.
    auto dialog = zenity_file_dialog(script(dir.path(), "zenity", c.body));
    ASSERT_TRUE(dialog->available());
    auto chosen = dialog->choose({});
    if (c.error.empty()) {
      ASSERT_TRUE(chosen) << chosen.error().to_string();
      EXPECT_EQ(*chosen, c.chosen);
    } else {
      ASSERT_FALSE(chosen);
      // Of the two lines on standard error in the failing case only the last reaches the message.
      // A silent failure ends after the status, without a colon.
      EXPECT_EQ(chosen.error().to_string(), c.error);
    }
    EXPECT_TRUE(dialog->available());  // a failed run is no missing program
  }
}

TEST(ZenityDialog, OpensWhereTheStartIsOrTheNearestFolderAboveIt) {
  test::TempDir dir;
  fs::create_directories(dir / "music");
  const fs::path args = dir / "args";
  // The script records its arguments and exits with 1, which counts as cancelled. That is a
  // success without a path, so the ASSERT_TRUE on choose() holds below.
  auto dialog = zenity_file_dialog(script(dir.path(), "zenity", "printf '%s\\n' \"$@\" > \"" + args.string() + "\"\nexit 1\n"));
  test::ScopedEnv env;
  env.set("HOME", (dir / "music").string());
  // Without a start the dialog opens in HOME, which is why HOME was pointed at the music folder.
  ASSERT_TRUE(dialog->choose({Kind::File, "", std::nullopt, {}}));
  EXPECT_EQ(read(args), "--file-selection\n--filename=" + (dir / "music").string() + "/\n");
  // Neither gone nor bell.wav exists, so the search climbs to music. The slash at the end makes
  // zenity open that folder rather than select it in its parent.
  ASSERT_TRUE(dialog->choose({Kind::File, "", std::nullopt, dir / "music/gone/bell.wav"}));
  EXPECT_EQ(read(args), "--file-selection\n--filename=" + (dir / "music").string() + "/\n");
  ASSERT_TRUE(dialog->choose({Kind::Folder, "", std::nullopt, dir / "music"}));
  EXPECT_EQ(read(args), "--file-selection\n--directory\n--filename=" + (dir / "music").string() + "/\n");
}

TEST(ZenityDialog, GetsNoneOfTheProgramsDescriptors) {
  test::TempDir dir;
  // Opened without O_CLOEXEC, the descriptor would pass to a child process unless the dialog
  // closes it or keeps it back.
  const int fd = ::open(dir.path().c_str(), O_RDONLY);  // inheritable
  ASSERT_GE(fd, 0);
  // The descriptor's number is written into the script, which looks for it under its own
  // /proc/self/fd and reports the finding as if it were a chosen path. This needs a system with
  // /proc.
  auto dialog = zenity_file_dialog(script(
      dir.path(), "zenity",
      "if [ -e /proc/self/fd/" + std::to_string(fd) + " ]; then echo /inherited; else echo /clean; fi\n"));
  auto chosen = dialog->choose({});
  ::close(fd);
  ASSERT_TRUE(chosen) << chosen.error().to_string();
  EXPECT_EQ(*chosen, fs::path("/clean"));
}

TEST(ZenityDialog, AProgramThatGoesAwayLeavesNoDialog) {
  test::TempDir dir;
  const fs::path program = script(dir.path(), "zenity", "exit 1\n");
  auto dialog = zenity_file_dialog(program);
  ASSERT_TRUE(dialog->available());
  // The program goes after available() has said yes, so the failure can only show when choose()
  // tries to start it.
  fs::remove(program);
  auto chosen = dialog->choose({});
  ASSERT_FALSE(chosen);
  EXPECT_THAT(chosen.error().to_string(), ::testing::StartsWith("cannot run " + program.string() + ": "));
  // A program that cannot be started turns available() to false, unlike one that ran and failed,
  // which leaves it true.
  EXPECT_FALSE(dialog->available());
}

}  // namespace
}  // namespace zp::platform
