/*
 * Moves the settings and the call history between the store and their values. Loading fetches and
 * parses each key on its own through load_key, collects log lines on the way and migrates the
 * settings at the end. Saving turns both values into text, sets them in the store and flushes
 * once.
 */
#include "gui/settings/persist.h"

#include "gui/settings/stored_form.h"

#include <fmt/format.h>

namespace zp::gui::settings {
namespace {

// The value under `key` read by `parse`; `fallback` when it is absent or
// unreadable, in which case its text is kept aside and a line says where.
template <class T, class Parse>
T load_key(platform::KeyValueStore& store, std::string_view key, std::string_view what, Parse parse,
           T fallback, std::time_t now, std::vector<std::string>& log) {
  const auto text = store.get(key);
  // An absent key is the normal state of a new store, so it leaves no log line.
  if (!text) return fallback;
  auto value = parse(*text);
  if (value) return std::move(*value);
  const std::string reason = value.error().to_string();
  // The text is set aside before the fallback is returned, because the caller may later save that
  // fallback under the same key.
  if (auto where = store.keep_aside(key, now)) {
    log.push_back(fmt::format(
        "[ERR] stored {} could not be read ({}); defaults apply, and the stored text is kept in {}", what,
        reason, where->string()));
  } else {
    log.push_back(
        fmt::format("[ERR] stored {} could not be read ({}) nor kept aside ({}); defaults apply, and the "
                    "store is not saved until the text is kept",
                    what, reason, where.error().to_string()));
  }
  return fallback;
}

}  // namespace

Stored load_stored(platform::KeyValueStore* store, std::time_t now) {
  Stored out;
  if (store != nullptr) {
    // The store's own lines are taken first and so precede those about unreadable values.
    out.log = store->take_log();
    out.settings =
        load_key<Settings>(*store, settings_key, "settings", parse_settings, Settings(), now, out.log);
    out.history = load_key<std::vector<CallRecord>>(*store, history_key, "recent calls", parse_history, {},
                                                    now, out.log);
  }
  // Needed without a store too: default settings have an empty profile list, and this adds the
  // preset profile.
  out.settings.migrate();
  return out;
}

Result<void> save_stored(platform::KeyValueStore& store, const Settings& settings,
                         std::span<const CallRecord> history) {
  // Both values are set before the single flush, whose result is the only one reported.
  store.set(settings_key, write_settings(settings));
  store.set(history_key, write_history(history));
  return with_context(store.flush(), "cannot save the settings");
}

}  // namespace zp::gui::settings
