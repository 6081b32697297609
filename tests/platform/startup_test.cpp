/*
 * Checks how the program registers itself to run at login: through a launch agent property list
 * and, outside macOS, an autostart desktop entry as well. The texts are first tested on their own,
 * with xmllint and desktop-file-validate as outside judges, so both tools must be installed. The
 * RunAtStartup tests then switch the setting on and off in a temporary home and look at the files
 * it leaves.
 */
#include "platform/startup.h"

#include "platform/files.h"
#include "support/command.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace zp::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Compared byte for byte, indentation included, with both the generated text and the file that is
// written.
const char* const expected_plist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "    <key>Label</key>\n"
    "    <string>com.zemtal.phone</string>\n"
    "    <key>ProgramArguments</key>\n"
    "    <array>\n"
    "        <string>/Applications/zemtalPhone.app/Contents/MacOS/zemtalPhone</string>\n"
    "    </array>\n"
    "    <key>RunAtLoad</key>\n"
    "    <true/>\n"
    "</dict>\n"
    "</plist>\n";

std::string read(const fs::path& p) { return read_file(p).value().value_or("<none>"); }

// Runs a checking tool on a file; its exit code, with its output on failure.
int check_with(const std::vector<std::string>& argv) {
  const auto r = test::run_command(argv);
  // The failure is recorded here because the tool's output is known only here; the caller's
  // comparison would show just the exit code.
  if (r.exit_code != 0) ADD_FAILURE() << argv[0] << ": " << r.out;
  return r.exit_code;
}

TEST(LaunchAgent, PropertyListIsExact) {
  EXPECT_EQ(launch_agent_plist("/Applications/zemtalPhone.app/Contents/MacOS/zemtalPhone").value(),
            expected_plist);
}

TEST(LaunchAgent, ProgramPathIsEscaped) {
  // The ampersand is escaped even where the path already looks escaped: /a/&amp;/b is a literal
  // name, so it becomes /a/&amp;amp;/b and a parser gives the original back. The apostrophe and
  // the UTF-8 letters stay as they are.
  struct Case {
    std::string_view path, written;
  } cases[] = {
      {"/Apps/A&B <x>/p\"q'r/zemtalPhone", "/Apps/A&amp;B &lt;x&gt;/p&quot;q'r/zemtalPhone"},
      {"/a/&amp;/b", "/a/&amp;amp;/b"},
      {"/Programme/T\xC3\xA9l\xC3\xA9phone", "/Programme/T\xC3\xA9l\xC3\xA9phone"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto text = launch_agent_plist(c.path);
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, HasSubstr("        <string>" + std::string(c.written) + "</string>\n"));
    ASSERT_TRUE(write_launch_agent(dir / "p.plist", *text));
    EXPECT_EQ(check_with({"xmllint", "--noout", (dir / "p.plist").string()}), 0);
  }
}

TEST(LaunchAgent, PathsXmlCannotHoldAreRefused) {
  // XML itself would allow a tab or a line break, yet both are refused here as control characters.
  // The bytes EF BF BE are well-formed UTF-8 for U+FFFE, which XML 1.0 excludes, hence the
  // separate message.
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/bad/\xFF/zemtalPhone", "program path is not valid UTF-8"},
      {"/bad/line\nbreak", "program path holds a control character"},
      {"/bad/tab\there", "program path holds a control character"},
      {"/bad/del\x7f", "program path holds a control character"},
      {"/bad/\xEF\xBF\xBE", "program path holds a character XML cannot carry"},
      {"", "program path is empty"},
  };
  test::TempDir home;
  test::ScopedEnv env;
  env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", (home / "config").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto plist = launch_agent_plist(c.path);
    ASSERT_FALSE(plist);
    EXPECT_EQ(plist.error().to_string(), c.error);
    auto entry = autostart_entry(c.path);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().to_string(), c.error);
    // The same path goes through all three functions and must give the same error in each.
    auto on = set_run_at_startup(true, c.path);
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error().to_string(), c.error);
  }
  // The path is checked before anything is created: a refused one leaves no folder behind, neither
  // for the property list nor for the desktop entry.
  EXPECT_FALSE(fs::exists(home / "Library"));
  EXPECT_FALSE(fs::exists(home / "config"));
}

TEST(Autostart, ExecLineQuotesAndEscapes) {
  // A backslash in the path ends up as four: quoting makes it two, and the string rules double
  // each of them. A quote becomes two backslashes and the quote. A percent sign is doubled because
  // a single one starts a field code such as %f.
  struct Case {
    std::string_view path, exec;
  } cases[] = {
      {"/usr/bin/zemtalPhone", R"(Exec="/usr/bin/zemtalPhone")"},
      {"/opt/my apps/zemtalPhone", R"(Exec="/opt/my apps/zemtalPhone")"},
      // Inside quotes: \" \` \$ \\, then every backslash doubled by the string rules.
      {R"(/o/a"b`c$d\e/zp)", R"(Exec="/o/a\\"b\\`c\\$d\\\\e/zp")"},
      {"/o/100%/zp", R"(Exec="/o/100%%/zp")"},
      {"/o/semi;colon=eq'q/zp", R"(Exec="/o/semi;colon=eq'q/zp")"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto text = autostart_entry(c.path);
    ASSERT_TRUE(text);
    // The line breaks on both sides make sure that the whole line matches, not just a part of it.
    EXPECT_THAT(*text, HasSubstr(std::string("\n").append(c.exec).append("\n")));
    // write_launch_agent() serves for the desktop entry too, as it takes finished text. The name
    // has to end in .desktop, or the validator rejects the file.
    ASSERT_TRUE(write_launch_agent(dir / "zemtalPhone.desktop", *text));
    EXPECT_EQ(check_with({"desktop-file-validate", (dir / "zemtalPhone.desktop").string()}), 0);
  }
  EXPECT_EQ(
      autostart_entry("/usr/bin/zemtalPhone").value(),
      "[Desktop Entry]\nType=Application\nName=zemtalPhone\nExec=\"/usr/bin/zemtalPhone\"\nTerminal=false\n"
      "X-GNOME-Autostart-enabled=true\n");
}

struct RunAtStartup : ::testing::Test {
  test::TempDir home;
  test::ScopedEnv env;
  fs::path plist = home / "Library" / "LaunchAgents" / "com.zemtal.phone.plist";
  fs::path desktop = home / ".config" / "autostart" / "zemtalPhone.desktop";
  const fs::path program = "/Applications/zemtalPhone.app/Contents/MacOS/zemtalPhone";

  // Without XDG_CONFIG_HOME the desktop entry falls back to .config below HOME, which is where the
  // desktop member points.
  void SetUp() override { env.set("HOME", home.path().string()).unset("XDG_CONFIG_HOME"); }
};

TEST_F(RunAtStartup, OnWritesTheFilesAndTheirFoldersOffRemovesThem) {
  ASSERT_TRUE(set_run_at_startup(true, program));
  // This check stands outside the platform condition: the property list is written on every
  // system, the desktop entry only outside macOS.
  EXPECT_EQ(read(plist), expected_plist);
  ASSERT_TRUE(set_run_at_startup(true, program));  // twice: the same single file
  EXPECT_EQ(read(plist), expected_plist);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(plist.parent_path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"com.zemtal.phone.plist"});
#if !defined(__APPLE__)
  EXPECT_EQ(read(desktop), autostart_entry(program.native()).value());
#endif
  ASSERT_TRUE(set_run_at_startup(false, program));
  EXPECT_FALSE(fs::exists(plist));
  EXPECT_FALSE(fs::exists(desktop));
  // Switching off removes the files only; the folders made for them stay.
  EXPECT_TRUE(fs::is_directory(plist.parent_path()));
}

TEST_F(RunAtStartup, OffWithoutFilesSucceedsAndCreatesNothing) {
  // A file that is already missing is no error when switching off.
  ASSERT_TRUE(set_run_at_startup(false, program));
  EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST_F(RunAtStartup, FollowsXdgConfigHome) {
  env.set("XDG_CONFIG_HOME", (home / "cfg").string());
  ASSERT_TRUE(set_run_at_startup(true, program));
#if !defined(__APPLE__)
  EXPECT_TRUE(fs::exists(home / "cfg" / "autostart" / "zemtalPhone.desktop"));
#endif
  // The variable replaces .config rather than adding a second place, so nothing appears under the
  // default path.
  EXPECT_FALSE(fs::exists(desktop));
}

TEST_F(RunAtStartup, WithoutHomeBothStatesFail) {
  env.unset("HOME");
  // Switching off needs HOME as well, since the path of the file to remove is built from it.
  for (bool on : {true, false}) {
    auto r = set_run_at_startup(on, program);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "HOME is not set");
  }
}

TEST_F(RunAtStartup, FileSystemErrorsComeBackUnchanged) {
  fs::create_directories(home / "Library");
  // A plain file takes the place of the LaunchAgents folder, so creating that folder fails and the
  // system's own message has to come through.
  std::ofstream(home / "Library" / "LaunchAgents") << "a file";
  auto r = set_run_at_startup(true, program);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().to_string(), HasSubstr("Not a directory"));
  // Removal of a folder in the file's place fails too.
  fs::remove(home / "Library" / "LaunchAgents");
  // The property list's path is now a folder with something in it, which cannot be removed as a
  // single file can.
  fs::create_directories(plist / "inside");
  auto off = set_run_at_startup(false, program);
  ASSERT_FALSE(off);
  EXPECT_THAT(off.error().to_string(), HasSubstr("cannot remove " + plist.string()));
}

TEST(ProgramPath, IsTheRunningProgram) {
  auto p = program_path();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->is_absolute());
  EXPECT_TRUE(fs::exists(*p));
  // The name of this test's own executable: renaming the build target means changing it here too.
  EXPECT_EQ(p->filename(), "zp_platform_unit_tests");
}

}  // namespace
}  // namespace zp::platform
