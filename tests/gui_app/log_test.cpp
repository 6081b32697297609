/*
 * Checks the log's in-memory lines and its file on disk. The in-memory tests push lines at one
 * fixed time, so that stamps compare as plain text. The file tests run in a temporary folder: they
 * lay down files of a known size and fill letter, append a line, and tell from sizes and contents
 * which file moved where. The last test drives both halves through log_line.
 */
#include "gui/app/log.h"

#include "platform/files.h"
#include "support/local_time.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace zp::gui::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::time_t sample_time() { return test::local_time(2026, 12, 14, 14, 3, 7); }

std::string read(const fs::path& p) { return platform::read_file(p).value().value_or("<none>"); }

// Opening truncates, so n is the whole size even when the file was there before. The folder must
// exist, as a stream does not create it.
void write_bytes(const fs::path& p, std::size_t n, char c = 'x') {
  std::ofstream(p, std::ios::binary) << std::string(n, c);
}

// A missing file counts as 0, where file_size alone would throw; tests that care about the
// difference check exists too.
std::uint64_t size_of(const fs::path& p) { return fs::exists(p) ? fs::file_size(p) : 0; }

TEST(LogLines, StampsAndKeepsTheNewest500) {
  LogLines lines;
  const auto t = sample_time();
  lines.push("[APP] first", t);
  EXPECT_EQ(lines.lines().front(), "14:03:07 [APP] first");
  for (int i = 2; i <= 501; ++i) lines.push(fmt::format("[APP] line {}", i), t);
  ASSERT_EQ(lines.lines().size(), 500u);
  EXPECT_EQ(lines.lines().front(), "14:03:07 [APP] line 2");
  EXPECT_EQ(lines.lines().back(), "14:03:07 [APP] line 501");
  lines.clear();
  EXPECT_TRUE(lines.lines().empty());
}

TEST(LogLines, TimeTexts) {
  EXPECT_EQ(local_time_text(sample_time(), false), "14:03:07");
  EXPECT_EQ(local_time_text(sample_time(), true), "2026-12-14 14:03:07");
}

TEST(LogFile, RotatedPathAppendsTheNumber) {
  EXPECT_EQ(rotated_path("/d/zemtalPhone.log", 1), "/d/zemtalPhone.log.1");
  EXPECT_EQ(rotated_path("zemtalPhone.log", 12), "zemtalPhone.log.12");
  EXPECT_EQ(LogFile::in("/d").path, "/d/zemtalPhone.log");
  EXPECT_EQ(LogFile::in("/d").max_bytes, 1048576u);
  EXPECT_EQ(LogFile::in("/d").files, 3u);
}

// The members initialise in this order: file needs dir, and the paths need file. A test may change
// max_bytes or files afterwards, as the paths do not depend on them.
struct LogFolder : ::testing::Test {
  test::TempDir dir;
  LogFile file = LogFile::in(dir / "data");
  fs::path path = file.path;
  fs::path one = rotated_path(path, 1);
  fs::path two = rotated_path(path, 2);
  void SetUp() override { fs::create_directories(dir / "data"); }
};

TEST_F(LogFolder, AppendsLinesToAPrivateFileInAPrivateFolder) {
  LogFile nested = LogFile::in(dir / "new" / "data");
  ASSERT_TRUE(append_to_log_file(nested, "one"));
  ASSERT_TRUE(append_to_log_file(nested, "two"));
  EXPECT_EQ(read(nested.path), "one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(::stat(nested.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The outer folder is checked, so parents made on the way must be private too, not just the last
  // one.
  ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LogFolder, RotatesOnlyWhenTheLineWouldPassTheLimit) {
  write_bytes(path, 1048000);
  ASSERT_TRUE(append_to_log_file(file, std::string(575, 'a')));  // 1048000 + 575 + 1 = 1048576: fits
  EXPECT_EQ(size_of(path), 1048576u);
  EXPECT_FALSE(fs::exists(one));

  // Refills the file from the same 1048000 bytes; now 1048000 + 576 + 1 = 1048577 is past the
  // limit.
  write_bytes(path, 1048000);
  ASSERT_TRUE(append_to_log_file(file, std::string(576, 'b')));  // one byte more: rotates first
  EXPECT_EQ(read(path), std::string(576, 'b') + "\n");
  EXPECT_EQ(size_of(one), 1048000u);
}

TEST_F(LogFolder, AnEmptyFileNeverRotates) {
  write_bytes(path, 0);
  // The line and its newline exceed the limit by themselves, yet it is written whole: rotating
  // would only move an empty file.
  ASSERT_TRUE(append_to_log_file(file, std::string(2000000, 'a')));
  EXPECT_EQ(size_of(path), 2000001u);
  EXPECT_FALSE(fs::exists(one));
}

TEST_F(LogFolder, RotationShiftsTheOlderFiles) {
  write_bytes(path, 100, 'c');
  write_bytes(one, 100, 'b');
  write_bytes(two, 100, 'a');
  // 100 bytes + 3 + newline = 104, one past this limit. The fill letters tell which file went
  // where.
  file.max_bytes = 103;
  ASSERT_TRUE(append_to_log_file(file, "new"));
  EXPECT_EQ(read(path), "new\n");
  EXPECT_EQ(read(one), std::string(100, 'c'));
  EXPECT_EQ(read(two), std::string(100, 'b'));  // the old .2 is gone
  EXPECT_FALSE(fs::exists(rotated_path(path, 3)));
}

TEST_F(LogFolder, RotationWithMissingOlderFiles) {
  write_bytes(path, 100, 'c');
  file.max_bytes = 100;
  ASSERT_TRUE(append_to_log_file(file, "new"));
  EXPECT_EQ(read(one), std::string(100, 'c'));
  EXPECT_FALSE(fs::exists(two));
  EXPECT_EQ(read(path), "new\n");
}

TEST_F(LogFolder, OneFileIsRemovedInsteadOfRotated) {
  write_bytes(path, 100, 'c');
  file.max_bytes = 100;
  // The count includes the live file, so 1 leaves no place for a .1.
  file.files = 1;
  ASSERT_TRUE(append_to_log_file(file, "new"));
  EXPECT_EQ(read(path), "new\n");
  EXPECT_FALSE(fs::exists(one));
}

TEST_F(LogFolder, AFailedRenameWritesNothing) {
  write_bytes(path, 100, 'c');
  fs::create_directories(two / "in the way");  // a non-empty folder: path.1 cannot be renamed over it
  write_bytes(one, 100, 'b');
  file.max_bytes = 100;
  auto r = append_to_log_file(file, "new");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().to_string(), HasSubstr("cannot rotate " + one.string() + " to " + two.string()));
  // The older file is moved first, so its failure stops the rotation before the live file is
  // touched.
  EXPECT_EQ(read(path), std::string(100, 'c'));
  EXPECT_EQ(read(one), std::string(100, 'b'));
}

TEST_F(LogFolder, LogLineWritesTheFileOnlyWhenAskedAndNeverFails) {
  LogLines lines;
  const auto t = sample_time();
  log_line(lines, file, false, "[APP] not in the file", t);
  EXPECT_FALSE(fs::exists(path));
  log_line(lines, file, true, "[REG] registered", t);
  EXPECT_EQ(read(path), "2026-12-14 14:03:07 [REG] registered\n");

  // The path is a regular file by now, so no folder can be made of it and the append has to fail.
  LogFile broken = LogFile::in(path / "not a folder");
  log_line(lines, broken, true, "[ERR] still shown", t);
  // Three lines: the one kept out of the file and the one whose write failed are both here.
  ASSERT_EQ(lines.lines().size(), 3u);
  EXPECT_EQ(lines.lines().back(), "14:03:07 [ERR] still shown");
}

}  // namespace
}  // namespace zp::gui::app
