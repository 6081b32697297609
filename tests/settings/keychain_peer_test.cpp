// The account password in a real Secret Service (gnome-keyring).
#include "gui/settings/keychain.h"

#include "support/keyring.h"
#include "support/scoped_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

namespace zp::gui::settings {
namespace {

using ::testing::StartsWith;

// Copies the texts as given, blanks included, so that trimming is left to the functions under
// test.
Profile account(std::string server, std::string user) {
  Profile p = Profile::custom();
  p.server = std::move(server);
  p.username = std::move(user);
  p.remember_password = true;
  return p;
}

// Each test calls start() itself, because whether the keyring is unlocked differs from test to
// test. The keychain is a client of the keyring, so start() brings the keyring up first and
// TearDown() takes it down last.
class RealKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    // GLib keeps its first session-bus connection for the whole process, so a
    // second keyring cannot be reached from the same process. CTest runs each
    // test in a process of its own.
    static bool used = false;
    // The exchange returns the old value: the first test in a process sees false and runs, a later
    // one sees true and is skipped. TearDown() still runs after a skip, with keychain_ null and a
    // keyring that was not started.
    if (std::exchange(used, true))
      GTEST_SKIP() << "a keyring test needs a process of its own (ctest runs them so)";
  }
  // A failed ASSERT returns from this helper only, not from the test that called it. Callers
  // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a null keychain_.
  void start(bool unlock) {
    auto started = keyring_.start(unlock);
    ASSERT_TRUE(started) << started.error().to_string();
    // Must come before the keychain is made: GLib takes the bus address from the environment when
    // it first connects.
    env_.set("DBUS_SESSION_BUS_ADDRESS", keyring_.bus_address());
    keychain_ = platform::system_keychain();
  }
  // Also runs after a test that has already stopped the keyring, so stop() is then called twice.
  void TearDown() override {
    keychain_.reset();
    keyring_.stop();
  }

  test::Keyring keyring_;
  test::ScopedEnv env_;
  std::unique_ptr<platform::Keychain> keychain_;
};

TEST_F(RealKeychain, StoreLoadReplaceAndForget) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  const Profile p = account("pbx.example:5060", "201");
  EXPECT_EQ(load_password(*keychain_, p), std::nullopt);
  // The text holds ä and ö in UTF-8 and a blank at each end; it has to come back byte for byte.
  ASSERT_TRUE(store_password(*keychain_, p, " p\xC3\xA4ss w\xC3\xB6rd "));
  EXPECT_EQ(load_password(*keychain_, p), " p\xC3\xA4ss w\xC3\xB6rd ");
  // The item as the keychain holds it.
  EXPECT_EQ(keychain_->read_password("zemtalPhone", "201@pbx.example:5060").value(),
            " p\xC3\xA4ss w\xC3\xB6rd ");

  ASSERT_TRUE(store_password(*keychain_, p, "second"));
  EXPECT_EQ(load_password(*keychain_, p), "second");
  ASSERT_TRUE(forget_password(*keychain_, p));
  EXPECT_EQ(load_password(*keychain_, p), std::nullopt);
  EXPECT_TRUE(forget_password(*keychain_, p));  // nothing left to delete
}

TEST_F(RealKeychain, AccountTextIsTrimmedAndSharedBySameUserAndServer) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  auto stored = store_password(*keychain_, account(" pbx.example ", "\t201 "), "pw");
  ASSERT_TRUE(stored) << stored.error().to_string();
  // The profile name differs and the blanks are gone, yet the item is found: only user and server
  // form the key.
  Profile twin = account("pbx.example", "201");
  twin.name = "Another profile";
  EXPECT_EQ(load_password(*keychain_, twin), "pw");
  EXPECT_EQ(load_password(*keychain_, account("pbx.example", "202")), std::nullopt);
  EXPECT_EQ(load_password(*keychain_, account("other.example", "201")), std::nullopt);
}

TEST_F(RealKeychain, AKeychainThatRefusesReportsWritesAndReadsNothing) {
  // The keyring runs but stays locked, so the write fails and the read gives nothing, as if no
  // item existed.
  ASSERT_NO_FATAL_FAILURE(start(false));
  const Profile p = account("pbx.example", "201");
  auto stored = store_password(*keychain_, p, "s3cret");
  ASSERT_FALSE(stored);
  EXPECT_THAT(stored.error().to_string(), StartsWith("keychain: 201@pbx.example: "));
  EXPECT_EQ(stored.error().to_string().find("s3cret"), std::string::npos);
  EXPECT_EQ(load_password(*keychain_, p), std::nullopt);
}

TEST_F(RealKeychain, AKeychainThatGoesAwayLeavesTheProgramRunning) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  const Profile p = account("pbx.example", "201");
  ASSERT_TRUE(store_password(*keychain_, p, "pw"));
  keyring_.stop();  // the session bus closes under the client
  EXPECT_EQ(load_password(*keychain_, p), std::nullopt);
  auto stored = store_password(*keychain_, p, "pw");
  ASSERT_FALSE(stored);
  EXPECT_THAT(stored.error().to_string(), StartsWith("keychain: 201@pbx.example: "));
}

}  // namespace
}  // namespace zp::gui::settings
