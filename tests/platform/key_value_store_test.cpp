/*
 * Runs the key-value store on real files: what set() puts in memory reaches the disk at flush(),
 * and a new open() reads it back. The fixture gives each test its own folder and looks at the file
 * and its neighbours directly, past the store. The tests also cover damaged lines, which are moved
 * to a file of their own, and a write that fails halfway.
 */
#include "platform/key_value_store.h"

#include "platform/files.h"
#include "support/local_time.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

namespace zp::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The members build on each other in the order they are declared: dir, then folder, then path.
// Neither data nor zemtalPhone exists at first, so the store has to create both.
struct Store : ::testing::Test {
  test::TempDir dir;
  fs::path folder = dir / "data" / "zemtalPhone";
  fs::path path = folder / KeyValueStore::file_name;

  KeyValueStore open() {
    auto s = KeyValueStore::open(path);
    EXPECT_TRUE(s) << s.error().to_string();
    return std::move(*s);
  }
  // A missing file gives a marker text, so it cannot pass for an empty one.
  std::string file_text() const { return read_file(path).value().value_or("<none>"); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(Store, AnyKeysAndTextsComeBack) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"settings", R"((theme:Light,ringtone:"a\\b\"c"))"},
      {"recent", "[]"},
      {"odd=key\\with\nbreaks", std::string("line one\nline two\r\n\\n=\0end", 24)},
      {"empty", ""},
      {"utf8 \xC3\xA9", "\xF0\x9F\x98\x80"},
  };
  {
    auto store = open();
    // Opening a store that has no file yet succeeds and finds no entries.
    EXPECT_FALSE(store.get("settings"));
    for (const auto& [k, v] : entries) store.set(k, v);
    ASSERT_TRUE(store.flush());
  }
  auto store = open();
  for (const auto& [k, v] : entries) {
    SCOPED_TRACE(k);
    // The entry with the empty text has to be found too: an empty value is not a missing key.
    ASSERT_TRUE(store.get(k));
    EXPECT_EQ(*store.get(k), v);
  }
  EXPECT_TRUE(store.take_log().empty());
}

TEST_F(Store, FileAndFolderArePrivateAndWrittenInOneStep) {
  auto store = open();
  store.set("settings", "x");
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir / "data"), 0700u);
  EXPECT_EQ(names(), std::vector<std::string>{KeyValueStore::file_name});
  EXPECT_EQ(file_text(), "settings=x\n");
}

TEST_F(Store, WritesOnlyWhenSomethingChanged) {
  auto store = open();
  store.set("settings", "x");
  ASSERT_TRUE(store.flush());
  // Written behind the store's back, this text serves as a probe: it survives as long as flush()
  // leaves the file alone.
  std::ofstream(path) << "settings=edited elsewhere\n";
  store.set("settings", "x");  // the same text
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(file_text(), "settings=edited elsewhere\n");
  store.set("settings", "y");
  ASSERT_TRUE(store.flush());
  // The store writes what it holds in memory and does not merge, so the outside edit is gone.
  EXPECT_EQ(file_text(), "settings=y\n");
}

TEST_F(Store, DamageLosesOnlyItsOwnLineWhichIsKeptAside) {
  fs::create_directories(folder);
  std::ofstream(path) << "settings=(theme:Light)\ngarbage without a separator\nrecent=[]\nrecent=[(x)]\n";
  auto store = open();
  EXPECT_EQ(*store.get("settings"), "(theme:Light)");
  EXPECT_EQ(*store.get("recent"), "[(x)]");  // the last of two wins
  const auto log = store.take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], StartsWith("[ERR] store: lines of " + path.string() + " could not be read; kept in "));
  const auto all = names();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_THAT(all[1], StartsWith("zemtalPhone.store.damaged."));
  // The earlier of the two recent lines is kept here as well, since the later one replaced it. The
  // lines stay in their file order.
  EXPECT_EQ(read_file(folder / all[1]).value(), "garbage without a separator\nrecent=[]\n");
  EXPECT_TRUE(store.take_log().empty());

  ASSERT_TRUE(store.flush());  // the damaged lines leave the store now that they are kept
  // This flush writes although nothing was set since opening. The entries come out sorted by key,
  // so recent now stands before settings.
  EXPECT_EQ(file_text(), "recent=[(x)]\nsettings=(theme:Light)\n");
}

TEST_F(Store, KeepAsideNamesTheKeyAndTheTime) {
  auto store = open();
  store.set("settings", "(broken");
  const std::time_t when = test::local_time(2026, 12, 14, 14, 3, 7);
  // Nothing was flushed, so the text comes from memory and the folder has to be created for the
  // copy. The time is built as local time, so the expected name holds in any time zone.
  auto first = store.keep_aside("settings", when);
  auto second = store.keep_aside("settings", when);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, folder / "zemtalPhone.store.settings.20261214-140307");
  // A name already taken gets a number, starting at 2, and the first copy is left as it was.
  EXPECT_EQ(*second, folder / "zemtalPhone.store.settings.20261214-140307-2");
  EXPECT_EQ(read_file(*first).value(), "(broken");
  EXPECT_EQ(mode_of(*first), 0600u);
  EXPECT_FALSE(store.keep_aside("nothing"));
}

TEST_F(Store, AFailedWriteKeepsTheOldStore) {
  {
    auto store = open();
    store.set("settings", "old");
    ASSERT_TRUE(store.flush());
  }
  auto store = open();
  store.set("settings", std::string(100000, 'n'));
  // A full disk, as a file-size limit: the temporary file cannot be written.
  struct sigaction ignore {
  }, old_action{};
  // Writing past the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
  // the write fails with EFBIG instead, the File too large seen below.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit goes down, so the process may raise it again without privileges. The
  // 100000 letters are far beyond 4096 bytes.
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto r = store.flush();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  // Checked only after the limit and the signal are restored, as a failing ASSERT returns at once
  // and would leave both changed for the tests that follow.
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().to_string(), HasSubstr("File too large"));
  EXPECT_EQ(file_text(), "settings=old\n");
  EXPECT_EQ(names(), std::vector<std::string>{KeyValueStore::file_name});
  // Nothing is lost: the next flush tries again.
  ASSERT_TRUE(store.flush());
  // The 10 extra bytes are the 9 of settings= and the line break.
  EXPECT_EQ(file_text().size(), 100000u + 10u);
}

TEST_F(Store, AStoreThatCannotBeReadIsAnError) {
  fs::create_directories(path);  // a folder where the file should be
  auto s = KeyValueStore::open(path);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().to_string(), StartsWith("cannot open the store: cannot read " + path.string()));
}

}  // namespace
}  // namespace zp::platform
