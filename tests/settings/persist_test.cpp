/*
 * Tests loading and saving settings and recent calls through a key-value store file. Loading reads
 * the two values independently: one that cannot be parsed is replaced by its default, logged, and
 * copied to a side file next to the store. Saving overwrites the stored values, so it must not
 * happen before that copy exists; if the copy failed at load time, the save tries it again and
 * refuses when it fails once more. The tests write raw store text, load it, save it, and then look
 * at the files in a temporary folder.
 */
#include "gui/settings/persist.h"

#include "gui/settings/stored_form.h"
#include "platform/files.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace zp::gui::settings {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives each test a temporary folder of its own. path is built from dir, so dir has to be declared
// first.
struct StoreFile : ::testing::Test {
  test::TempDir dir;
  fs::path path = dir / "zemtalPhone.store";

  platform::KeyValueStore open() {
    auto s = platform::KeyValueStore::open(path);
    EXPECT_TRUE(s) << s.error().to_string();
    return std::move(*s);
  }
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before a test opens the store.
  void write_store(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Lists everything in the folder except the store itself, which in these tests means the copies
  // of unreadable values.
  std::vector<fs::path> side_files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path() != path) out.push_back(e.path());
    return out;
  }
  static std::string read(const fs::path& p) { return platform::read_file(p).value().value_or(""); }
};

TEST_F(StoreFile, NothingStoredGivesOnePresetProfileAndNoHistory) {
  auto store = open();
  const auto loaded = load_stored(&store);
  EXPECT_EQ(loaded.settings.profiles, std::vector<Profile>{Profile()});
  EXPECT_TRUE(loaded.history.empty());
  EXPECT_TRUE(loaded.log.empty());
  // A null store is allowed and gives the same settings as an empty one.
  const auto none = load_stored(nullptr);
  EXPECT_EQ(none.settings, loaded.settings);
}

TEST_F(StoreFile, SavedSettingsAndHistoryComeBack) {
  Settings s;
  // Creates profiles[0], which the next line writes to; a default Settings has no profiles.
  s.migrate();
  s.profiles[0].username = "201 \"home\"";
  s.profiles.push_back(Profile::custom());
  s.active = 1;
  s.theme = Theme::Light;
  const std::vector<CallRecord> h{{Direction::Incoming, "sip:100@h", "Ämma", 1700000000, 12}};
  {
    // The inner scope ends the first store's life, so the second open has to read the data back
    // from the file.
    auto store = open();
    ASSERT_TRUE(save_stored(store, s, h));
  }
  auto store = open();
  const auto loaded = load_stored(&store);
  EXPECT_EQ(loaded.settings, s);
  EXPECT_EQ(loaded.history, h);
  EXPECT_TRUE(loaded.log.empty());
}

TEST_F(StoreFile, SavingDropsTheLegacyFields) {
  // A record with the account at the top level and no profiles. Loading turns it into a custom
  // profile, since its server is not the preset one.
  write_store(R"(settings=(server:"pbx.example",username:"201",domain:"corp.example"))"
              "\n");
  auto store = open();
  auto loaded = load_stored(&store);
  ASSERT_EQ(loaded.settings.profiles.size(), 1u);
  EXPECT_EQ(loaded.settings.profiles[0].server, "pbx.example");
  ASSERT_TRUE(save_stored(store, loaded.settings, loaded.history));
  const auto text = std::string(*store.get(settings_key));
  TextReader reader(text);
  std::vector<std::string> top_level;
  // Collects the field names of the outer record only. The callback has to consume the value after
  // each name, and skip_value() steps over nested profiles whole, so their "server" and "username"
  // are not collected.
  ASSERT_TRUE(reader.record([&](std::string_view name) {
    top_level.emplace_back(name);
    return reader.skip_value();
  }));
  // The number of fields written at the top level. A field added to the stored form has to raise
  // it.
  EXPECT_EQ(top_level.size(), 34u);
  for (const char* legacy :
       {"server", "username", "auth_username", "domain", "display_name", "remember_password"})
    EXPECT_THAT(top_level, ::testing::Not(::testing::Contains(legacy)));
  EXPECT_THAT(text, HasSubstr("profiles:[(kind:Custom,name:\"\",server:\"pbx.example\",username:\"201\""));
}

TEST_F(StoreFile, AnUnreadableValueIsKeptAsideBeforeAnythingOverwritesIt) {
  // Sctp is no known transport, and it starts at column 59 of this value, the column that the log
  // line below must name.
  const std::string bad = R"((profiles:[(server:"pbx.example",username:"201",transport:Sctp)]))";
  const std::string history = R"([(direction:Outgoing,remote:"100",started:1)])";
  write_store("settings=" + bad + "\nrecent=" + history + "\n");
  auto store = open();
  const auto loaded = load_stored(&store, 1800000000);
  // The defaults apply, the history is untouched.
  EXPECT_EQ(loaded.settings.profiles, std::vector<Profile>{Profile()});
  ASSERT_EQ(loaded.history.size(), 1u);
  ASSERT_EQ(loaded.log.size(), 1u);
  const auto sides = side_files();
  ASSERT_EQ(sides.size(), 1u);
  EXPECT_THAT(sides[0].filename().string(), StartsWith("zemtalPhone.store.settings."));
  // The copy holds the bare value, without the "settings=" key of the store line.
  EXPECT_EQ(read(sides[0]), bad);
  EXPECT_THAT(loaded.log[0],
              StartsWith("[ERR] stored settings could not be read (line 1, column 59: unknown variant "
                         "`Sctp`, expected enum TransportSetting)"));
  EXPECT_THAT(loaded.log[0], HasSubstr("kept in " + sides[0].string()));
  struct stat st {};
  ASSERT_EQ(::stat(sides[0].c_str(), &st), 0);
  // The mask keeps the permission bits: the owner may read and write, nobody else may do anything.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(save_stored(store, loaded.settings, loaded.history));
  // Saving has replaced the bad value in the store; the copy is now the one place that still holds
  // it.
  EXPECT_EQ(read(sides[0]), bad);
}

TEST_F(StoreFile, AnUnreadableHistoryLeavesTheSettings) {
  Settings s;
  s.migrate();
  s.dnd = true;
  // The settings value is good and the history lacks `started`, so only the history falls back to
  // its default.
  write_store("settings=" + write_settings(s) + "\nrecent=[(remote:\"1\",direction:Missed)]\n");
  auto store = open();
  const auto loaded = load_stored(&store);
  EXPECT_TRUE(loaded.settings.dnd);
  EXPECT_TRUE(loaded.history.empty());
  ASSERT_EQ(loaded.log.size(), 1u);
  EXPECT_THAT(loaded.log[0], StartsWith("[ERR] stored recent calls could not be read"));
  EXPECT_THAT(loaded.log[0], HasSubstr("missing field `started`"));
}

TEST_F(StoreFile, WhenTheCopyCannotBeMadeTheStoreIsNotSaved) {
  const fs::path folder = dir / "data";
  fs::create_directory(folder);
  std::ofstream(folder / "zemtalPhone.store") << "settings=(theme:Purple)\n";
  auto store = platform::KeyValueStore::open(folder / "zemtalPhone.store");
  ASSERT_TRUE(store);
  // The folder turns into a file: no side file can be made there, even by root.
  fs::rename(folder, dir / "moved");
  // A plain file now stands where the folder was, so a path below it cannot be created.
  std::ofstream(folder) << "not a folder";

  const auto loaded = load_stored(&*store);
  EXPECT_EQ(loaded.settings.theme, Theme::Dark);
  ASSERT_EQ(loaded.log.size(), 1u);
  EXPECT_THAT(loaded.log[0], HasSubstr("nor kept aside"));
  // The failed copy is remembered in the store object from the load on, so this save tries it
  // first and gives up.
  auto saved = save_stored(*store, loaded.settings, loaded.history);
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().to_string(),
              StartsWith("cannot save the settings: cannot keep an unreadable value aside"));
  EXPECT_EQ(read(folder), "not a folder");

  // Once the folder is back, the copy comes first, then the store.
  fs::remove(folder);
  fs::rename(dir / "moved", folder);
  // The same store object and the same call succeed now: the pending copy is made, then the store
  // is written.
  ASSERT_TRUE(save_stored(*store, loaded.settings, loaded.history));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 2u);
  // Directory order is unspecified. After sorting, the store comes first because its name is a
  // prefix of the copy's name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names[0], "zemtalPhone.store");
  EXPECT_THAT(names[1], StartsWith("zemtalPhone.store.settings."));
  EXPECT_EQ(read(folder / names[1]), "(theme:Purple)");
}

}  // namespace
}  // namespace zp::gui::settings
