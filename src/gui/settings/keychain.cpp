/*
 * Turns a profile into a handle on its keychain item and runs reads, writes and deletions through
 * that handle. The functions that take a profile ask keychain_entry first and stop there when it
 * gives none. Loading folds a failure into "no password", while storing and deleting hand the
 * error to the caller.
 */
#include "gui/settings/keychain.h"

#include "util/text.h"

#include <fmt/format.h>

namespace zp::gui::settings {
namespace {

// The context added last stands first in the message, so the account goes on before "keychain".
Result<void> with_account(Result<void> r, const std::string& account) {
  if (!r) return fail(std::move(r.error()).context(account).context("keychain"));
  return r;
}

}  // namespace

Result<std::optional<std::string>> KeychainEntry::get_password() const {
  return keychain_->read_password(keychain_service, account_);
}

Result<void> KeychainEntry::set_password(std::string_view password) const {
  return with_account(keychain_->write_password(keychain_service, account_, password), account_);
}

Result<void> KeychainEntry::delete_password() const {
  return with_account(keychain_->delete_password(keychain_service, account_), account_);
}

std::optional<KeychainEntry> keychain_entry(platform::Keychain& keychain, const Profile& profile) {
  const auto server = text::trim(profile.server);
  const auto user = text::trim(profile.username);
  if (server.empty() || user.empty()) return std::nullopt;
  // User " 100 " and server "host:5070" give "100@host:5070": the port stays part of the account
  // text.
  return KeychainEntry(keychain, fmt::format("{}@{}", user, server));
}

std::optional<std::string> load_password(platform::Keychain& keychain, const Profile& profile) {
  const auto entry = keychain_entry(keychain, profile);
  if (!entry) return std::nullopt;
  auto password = entry->get_password();
  if (!password) return std::nullopt;  // no item, access refused, no keychain: start without it
  // A successful read may still hold an empty optional, which is passed on as it is.
  return std::move(*password);
}

Result<void> store_password(platform::Keychain& keychain, const Profile& profile, std::string_view password) {
  const auto entry = keychain_entry(keychain, profile);
  if (!entry) return {};
  return entry->set_password(password);
}

Result<void> forget_password(platform::Keychain& keychain, const Profile& profile) {
  const auto entry = keychain_entry(keychain, profile);
  if (!entry) return {};
  return entry->delete_password();
}

}  // namespace zp::gui::settings
