// The form of the active account and the buttons under it that register,
// apply or unregister.
#pragma once

#include "gui/app/app.h"
#include "gui/app/frame.h"
#include "gui/views/theme.h"

#include <optional>
#include <string>
#include <string_view>

namespace zp::gui {

// The rows of the active profile in the grid "account", the field width
// `field` wide. `kind` is the profile's kind as it was before the form was
// drawn, so that a row set stays put for the frame. `submit` becomes true
// when Enter ends the editing of a field.
void account_form(const app::Frame& frame, const Palette& palette, settings::Settings& settings,
                  std::string& password, bool& show_password, float field, bool& submit, settings::ProfileKind kind);

// What the button row shows.
struct AccountButtons {
  std::optional<std::string_view> primary;  // "Register" or "Apply"
  bool primary_enabled = false;
  bool unregister = false;
  bool notice = false;  // the failure text under the buttons
};

// The row's rule: Register while not registered, Apply when the settings'
// key differs from the applied one (or none is applied), enabled when the
// account is ready; Unregister on the Account segment unless nothing is
// applied and nothing registered; the notice unless registered.
AccountButtons account_buttons_shown(const ua::RegState& state, const std::optional<std::string>& applied_key,
                                     std::string_view key, bool ready, bool show_settings, bool has_notice);

// Server and user name (each trimmed) and the password are there.
bool account_ready(const settings::Profile& profile, std::string_view password);

// Draws the row `page_width` wide; `key` is ua_config_key of the current
// settings and password. A click on Register or Apply, or `submit` while the
// button is shown and enabled, applies the account.
void account_buttons(app::App& app, const Palette& palette, bool submit, float page_width, const std::string& key);

}  // namespace zp::gui
