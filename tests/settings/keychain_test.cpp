/*
 * Checks how a profile's password is stored, loaded and forgotten, against an in-memory keychain.
 * The fake records its calls and items, so the tests can see the exact key and also that a blank
 * account makes no call. Failures are switched on with a flag: writes and deletions then return an
 * error naming the account, while a load gives nullopt, the same answer as for a missing item.
 */
#include "gui/settings/keychain.h"

#include "support/fake_keychain.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace zp::gui::settings {
namespace {

using zp::test::FakeKeychain;

Profile account(std::string server, std::string user) {
  Profile p = Profile::custom();
  p.server = std::move(server);
  p.username = std::move(user);
  return p;
}

TEST(KeychainPassword, BlankServerOrUserNeverTouchesTheKeychain) {
  FakeKeychain kc;
  // Server blank, user blank, and a server made of a no-break space (U+00A0 in UTF-8), which
  // counts as blank too.
  for (const auto& p : {account("", "201"), account(" pbx.example ", " \t"), account("\xC2\xA0", "201")}) {
    EXPECT_FALSE(keychain_entry(kc, p));
    EXPECT_EQ(load_password(kc, p), std::nullopt);
    // Having no account to key the item by is a success with nothing done, not an error.
    EXPECT_TRUE(store_password(kc, p, "pw"));
    EXPECT_TRUE(forget_password(kc, p));
  }
  EXPECT_TRUE(kc.calls.empty());
}

TEST(KeychainPassword, ItemIsKeyedByTrimmedUserAtServer) {
  FakeKeychain kc;
  ASSERT_TRUE(store_password(kc, account(" pbx.example:5060 ", " 201\t"), " p w "));
  ASSERT_EQ(kc.items.size(), 1u);
  EXPECT_EQ(kc.items.begin()->first,
            (std::pair<std::string, std::string>{"zemtalPhone", "201@pbx.example:5060"}));
  EXPECT_EQ(kc.items.begin()->second, " p w ");  // the password is never trimmed
  EXPECT_EQ(load_password(kc, account("pbx.example:5060", "201")), " p w ");
  EXPECT_EQ(keychain_entry(kc, account("h", "u"))->account(), "u@h");
}

TEST(KeychainPassword, ReplaceForgetAndMissingItems) {
  FakeKeychain kc;
  const Profile p = account("pbx.example", "201");
  EXPECT_EQ(load_password(kc, p), std::nullopt);
  // Two writes under one key leave the second value; the load below must not find "one".
  ASSERT_TRUE(store_password(kc, p, "one"));
  ASSERT_TRUE(store_password(kc, p, "two"));
  EXPECT_EQ(load_password(kc, p), "two");
  ASSERT_TRUE(forget_password(kc, p));
  EXPECT_EQ(load_password(kc, p), std::nullopt);
  // Deleting an item that is already gone succeeds, so callers need not check first.
  EXPECT_TRUE(forget_password(kc, p));
}

TEST(KeychainPassword, FailedWritesAreReportedWithoutThePasswordAndReadsStaySilent) {
  FakeKeychain kc;
  kc.fail_all = true;
  const Profile p = account("pbx.example", "201");
  auto stored = store_password(kc, p, "s3cret");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().to_string(),
            "keychain: 201@pbx.example: Object does not exist at path "
            "\"/org/freedesktop/secrets/collection/login\"");
  EXPECT_EQ(stored.error().to_string().find("s3cret"), std::string::npos);
  auto forgot = forget_password(kc, p);
  ASSERT_FALSE(forgot);
  EXPECT_EQ(forgot.error().to_string(), "keychain: 201@pbx.example: locked");
  EXPECT_EQ(load_password(kc, p), std::nullopt);
}

}  // namespace
}  // namespace zp::gui::settings
