/*
 * Pins which folder holds the program's data for given values of HOME, XDG_DATA_HOME and APPDATA.
 * Each test sets or unsets all three through ScopedEnv first, so the machine's own values play no
 * part. The default store is then opened to check that its file lies inside store_dir().
 */
#include "platform/data_dir.h"

#include "platform/key_value_store.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

namespace zp::platform {
namespace {

TEST(DataDir, StoreFolderFollowsTheDataHome) {
  test::ScopedEnv env;
  env.set("HOME", "/Users/a").set("XDG_DATA_HOME", "/data").unset("APPDATA");
#if defined(__APPLE__)
  EXPECT_EQ(store_dir(), "/Users/a/Library/Application Support/zemtalPhone");
#else
  EXPECT_EQ(store_dir(), "/data/zemtalPhone");
  env.set("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
  EXPECT_EQ(store_dir(), "/Users/a/.local/share/zemtalPhone");
  env.unset("XDG_DATA_HOME");
  EXPECT_EQ(store_dir(), "/Users/a/.local/share/zemtalPhone");
#endif
  EXPECT_EQ(data_dir(), *store_dir());
  auto store = KeyValueStore::open_default();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->path(), *store_dir() / "zemtalPhone.store");
}

TEST(DataDir, FallbacksWithoutAStoreFolder) {
  test::ScopedEnv env;
  env.unset("HOME").unset("XDG_DATA_HOME").set("APPDATA", "/appdata");
  EXPECT_EQ(store_dir(), std::nullopt);
  EXPECT_EQ(data_dir(), "/appdata/zemtalPhone");
  env.unset("APPDATA");
  // With no variable to go by, data_dir() still answers with the current folder, while
  // open_default() refuses to open a store.
  EXPECT_EQ(data_dir(), ".");
  EXPECT_FALSE(KeyValueStore::open_default());
  env.set("HOME", "");  // empty counts as unset
  EXPECT_EQ(data_dir(), ".");
}

}  // namespace
}  // namespace zp::platform
