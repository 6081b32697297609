// The system's secret store, reduced to generic-password items keyed by a
// service and an account: the macOS keychain, or the Secret Service
// (libsecret) elsewhere. An interface, so that tests can pass their own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zp::platform {

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The item's password; none when there is no such item.
  [[nodiscard]] virtual Result<std::optional<std::string>> read_password(std::string_view service,
                                                                         std::string_view account) = 0;
  // Creates the item or replaces its password.
  [[nodiscard]] virtual Result<void> write_password(std::string_view service, std::string_view account,
                                                    std::string_view password) = 0;
  // Deletes the item; no such item is no error.
  [[nodiscard]] virtual Result<void> delete_password(std::string_view service, std::string_view account) = 0;
};

// The system's store. Each call is synchronous.
std::unique_ptr<Keychain> system_keychain();

}  // namespace zp::platform
