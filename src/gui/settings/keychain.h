// The account password in the system's keychain: one generic-password item
// per profile, service zemtalPhone, account "{user}@{server}" of the trimmed
// texts. A profile with a blank server or user name has no item, and nothing
// here touches the keychain for it.
//
// Two profiles with the same user and server share one item, and an item
// stays under its old account text when the user changes either text.
#pragma once

#include "gui/settings/model.h"
#include "platform/keychain.h"

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zp::gui::settings {

inline constexpr std::string_view keychain_service = "zemtalPhone";

// The handle of a profile's item.
class KeychainEntry {
 public:
  KeychainEntry(platform::Keychain& keychain, std::string account)
      : keychain_(&keychain), account_(std::move(account)) {}
  const std::string& account() const { return account_; }

  [[nodiscard]] Result<std::optional<std::string>> get_password() const;
  [[nodiscard]] Result<void> set_password(std::string_view password) const;
  [[nodiscard]] Result<void> delete_password() const;

 private:
  platform::Keychain* keychain_;
  std::string account_;
};

// None when the profile has no item.
std::optional<KeychainEntry> keychain_entry(platform::Keychain& keychain, const Profile& profile);

// The stored password; none when there is none or the keychain fails (a
// failed read is not reported).
std::optional<std::string> load_password(platform::Keychain& keychain, const Profile& profile);

// Creates or replaces the item, and deletes it. Success when the profile has
// no item. A failure reads "keychain: {account}: {reason}" (never the
// password) for the program's log; a missing item is no failure to delete.
[[nodiscard]] Result<void> store_password(platform::Keychain& keychain, const Profile& profile,
                                          std::string_view password);
[[nodiscard]] Result<void> forget_password(platform::Keychain& keychain, const Profile& profile);

}  // namespace zp::gui::settings
