// A keychain in memory for tests: every call is counted, and all calls can
// be made to fail.
#pragma once

#include "platform/keychain.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zp::test {

// Keeps passwords in a map keyed by service and account. Each call is recorded before fail_all is
// looked at, so failed calls are in the list too; the record holds the operation and the account,
// not the service or the password. There is no locking.
class FakeKeychain : public platform::Keychain {
 public:
  Result<std::optional<std::string>> read_password(std::string_view service, std::string_view account) override {
    calls.push_back("read " + std::string(account));
    if (fail_all) return fail("locked");
    const auto it = items.find({std::string(service), std::string(account)});
    // A missing entry is a success without a value, which callers can tell from a failed read.
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void> write_password(std::string_view service, std::string_view account,
                              std::string_view password) override {
    calls.push_back("write " + std::string(account));
    if (fail_all) return fail("Object does not exist at path \"/org/freedesktop/secrets/collection/login\"");
    items[{std::string(service), std::string(account)}] = password;
    return {};
  }
  Result<void> delete_password(std::string_view service, std::string_view account) override {
    calls.push_back("delete " + std::string(account));
    if (fail_all) return fail("locked");
    // Deleting an entry that does not exist succeeds as well.
    items.erase({std::string(service), std::string(account)});
    return {};
  }

  std::map<std::pair<std::string, std::string>, std::string> items;
  std::vector<std::string> calls;
  bool fail_all = false;
};

}  // namespace zp::test
