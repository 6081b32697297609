// The settings as the user agent sees them. Settings::to_ua_config (in
// model.h) builds the configuration; ua_config_key condenses exactly the
// inputs that need a new configuration into one text, so the account page
// can tell whether the account must be applied again.
#pragma once

#include "gui/settings/model.h"

#include <optional>
#include <string>
#include <string_view>

namespace zp::gui::settings {

// The forwarding rule the configuration gets: none when forwarding is off
// or the trimmed target is empty.
std::optional<ua::ForwardRule> forward_rule(const Settings& settings);

// Equal keys mean equal configurations. It holds the password: keep it in
// memory only, never show, log or store it.
std::string ua_config_key(const Settings& settings, std::string_view password);

}  // namespace zp::gui::settings
