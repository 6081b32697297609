// What the real program finds at its first start in a home folder prepared
// for it: one account at the tests' kamailio, the store the settings code
// writes, and the password in the keychain of this process's session bus
// (the one the program is pointed at). Shared by the window's tests and the
// benchmarks that start the program.
#pragma once

#include "gui/settings/model.h"
#include "util/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zp::gui::app::test {

// `user` at test.local through kamailio on loopback, password remembered,
// past the sign-in page.
settings::Settings kamailio_account(std::uint16_t kamailio_port, const std::string& user, const std::string& name);

// The program's data folder under `home` (HOME and XDG_DATA_HOME=home/.local/share).
std::filesystem::path program_data_dir(const std::filesystem::path& home);

// Writes the store and, when given, the active profile's password.
[[nodiscard]] Result<void> prepare_program_home(const std::filesystem::path& home, const settings::Settings& settings,
                                                const std::vector<settings::CallRecord>& history = {},
                                                const std::optional<std::string>& password = std::nullopt);

}  // namespace zp::gui::app::test
