/*
 * Prepares what the program reads at its start. The settings and history go into the key-value
 * store under the data folder, then the password, if any, into the system keychain. The first
 * failure returns at once with its context, and what was written before it stays.
 */
#include "gui_app/program_home_fixture.h"

#include "gui/settings/keychain.h"
#include "gui/settings/persist.h"
#include "platform/key_value_store.h"
#include "platform/keychain.h"

namespace zp::gui::app::test {

settings::Settings kamailio_account(std::uint16_t kamailio_port, const std::string& user, const std::string& name) {
  settings::Settings s;
  settings::Profile p = settings::Profile::custom();
  p.name = name;
  p.server = "127.0.0.1:" + std::to_string(kamailio_port);
  p.domain = "test.local";
  p.username = user;
  p.remember_password = true;
  s.profiles.push_back(p);
  s.onboarded = true;
  return s;
}

std::filesystem::path program_data_dir(const std::filesystem::path& home) { return home / ".local/share/zemtalPhone"; }

Result<void> prepare_program_home(const std::filesystem::path& home, const settings::Settings& settings,
                                  const std::vector<settings::CallRecord>& history,
                                  const std::optional<std::string>& password) {
  const auto data = program_data_dir(home);
  std::error_code ec;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(data, ec);
  if (ec) return fail("cannot make " + data.string() + ": " + ec.message());
  auto store = platform::KeyValueStore::open(data / platform::KeyValueStore::file_name);
  if (!store) return std::unexpected(std::move(store.error()).context("store"));
  if (auto r = settings::save_stored(*store, settings, history); !r)
    return std::unexpected(std::move(r.error()).context("store"));
  // An empty string still counts as a given password.
  if (!password) return {};
  // The program migrates what it reads; the password goes where that
  // profile looks for it.
  settings::Settings migrated = settings;
  // Only this copy is migrated; the store already holds the settings as the caller gave them.
  migrated.migrate();
  auto keychain = platform::system_keychain();
  if (auto r = settings::store_password(*keychain, migrated.active_profile(), *password); !r)
    return std::unexpected(std::move(r.error()).context("keychain"));
  return {};
}

}  // namespace zp::gui::app::test
