/*
 * Checks the file helpers against a real temporary folder: creating folders with a mode, replacing
 * a file in one step, creating a file only if it is new, and reading it back. The tests look at
 * the modes and at the full list of names afterwards, so a leftover temporary file shows as well
 * as wrong contents.
 */
#include "platform/files.h"

#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace zp::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type.
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Files, CreateDirsMakesTheMissingOnesWithTheMode) {
  test::TempDir dir;
  fs::create_directory(dir / "a");
  fs::permissions(dir / "a", fs::perms(0755));
  ASSERT_TRUE(create_dirs(dir / "a" / "b" / "c", 0700));
  EXPECT_EQ(mode_of(dir / "a"), 0755u);  // existing folders stay as they are
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "c"), 0700u);
  EXPECT_TRUE(create_dirs(dir / "a" / "b" / "c", 0700));

  std::ofstream(dir / "file") << "x";
  auto through_file = create_dirs(dir / "file" / "sub", 0700);
  ASSERT_FALSE(through_file);
  EXPECT_THAT(through_file.error().to_string(), HasSubstr("Not a directory"));
}

TEST(Files, ReplaceFileWritesWholeAndPrivate) {
  test::TempDir dir;
  const auto path = dir / "store";
  ASSERT_TRUE(replace_file(path, "first", 0600));
  // The explicit length of 8 takes in the NUL and the x after it; a string built from the bare
  // literal would stop at the 6 letters of second.
  ASSERT_TRUE(replace_file(path, std::string("second\0x", 8), 0600));
  EXPECT_EQ(read_file(path).value(), std::string("second\0x", 8));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"store"});
}

TEST(Files, AFailedReplaceLeavesTheOldFileAndNoTemporary) {
  test::TempDir dir;
  // A non-empty folder where the file should go: the rename fails.
  fs::create_directories(dir / "store" / "inside");
  auto r = replace_file(dir / "store", "new", 0600);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().to_string(), HasSubstr("cannot replace " + (dir / "store").string()));
  EXPECT_TRUE(fs::is_directory(dir / "store" / "inside"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"store"});

  auto missing = replace_file(dir / "no" / "store", "new", 0600);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().to_string(), HasSubstr("No such file or directory"));
}

TEST(Files, CreateNewFileNeverReplaces) {
  test::TempDir dir;
  ASSERT_TRUE(create_new_file(dir / "f", "one", 0600));
  auto again = create_new_file(dir / "f", "two", 0600);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().to_string(), HasSubstr("File exists"));
  EXPECT_EQ(read_file(dir / "f").value(), "one");
  // A missing file is no error for read_file(): the result succeeds and holds nullopt.
  EXPECT_EQ(read_file(dir / "none").value(), std::nullopt);
}

}  // namespace
}  // namespace zp::platform
