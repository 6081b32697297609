// The settings and the call history in the program's store, under the keys
// "settings" and "recent". Each key is read and written whole; a failure with
// one never touches the other.
#pragma once

#include "gui/settings/model.h"
#include "platform/key_value_store.h"

#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace zp::gui::settings {

inline constexpr std::string_view settings_key = "settings";
inline constexpr std::string_view history_key = "recent";

struct Stored {
  Settings settings;  // migrated
  std::vector<CallRecord> history;
  // Lines for the program's log: values that could not be read, and where
  // their text was kept.
  std::vector<std::string> log;
};

// Reads both keys and migrates the settings. Without a store (none), and for
// a key that is absent or cannot be read, the defaults apply: Settings() and
// an empty history. An unreadable value is first copied aside, so that the
// next save cannot lose it.
Stored load_stored(platform::KeyValueStore* store, std::time_t now = std::time(nullptr));

// Writes both keys and then the store file. A failure leaves the file as it
// was; the caller logs it as "[ERR] {error}".
[[nodiscard]] Result<void> save_stored(platform::KeyValueStore& store, const Settings& settings,
                                       std::span<const CallRecord> history);

}  // namespace zp::gui::settings
