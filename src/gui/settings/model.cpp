/*
 * Holds the rules that turn stored fields into usable ones. migrate() establishes what the
 * accessors of the active profile rely on, a list with at least one entry, so it has to run before
 * them. host() and label() work on trimmed copies or views and leave the fields as the user typed
 * them.
 */
#include "gui/settings/model.h"

#include "platform/panic.h"
#include "util/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace zp::gui::settings {

Profile Profile::custom() {
  Profile p;
  p.kind = ProfileKind::Custom;
  p.name.clear();
  p.server.clear();
  p.domain.clear();
  return p;
}

std::string Profile::host() const {
  if (const auto d = text::trim(domain); !d.empty()) return std::string(d);
  const auto s = text::trim(server);
  // Only digits up to the end count as a port: "host:5070" gives "host", "host:abc" stays whole. A
  // bare "host:" also loses its colon, since no character after it fails the test.
  const auto colon = s.rfind(':');
  if (colon != std::string_view::npos && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(colon) + 1,
                                                     s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::string(s.substr(0, colon));
  return std::string(s);
}

std::string Profile::label() const {
  const auto n = text::trim(name);
  const auto u = text::trim(username);
  if (!n.empty() && !u.empty()) return fmt::format("{} ({})", n, u);
  if (!n.empty()) return std::string(n);
  if (!u.empty()) return fmt::format("{}@{}", u, host());
  if (const auto s = text::trim(server); !s.empty()) return std::string(s);
  return "New account";
}

void Profile::apply_preset() {
  kind = ProfileKind::Zemtal;
  server = preset_server;
  domain = preset_address;
  auth_username.clear();
  if (text::trim(name).empty()) name = preset_label;
}

void Settings::migrate() {
  if (profiles.empty()) {
    const auto s = text::trim(server);
    const auto u = text::trim(username);
    Profile p;
    // Without both a server and a user name, or with the preset's server, the new profile keeps
    // the preset's own values and takes over just the user name, display name and remember flag.
    if (!s.empty() && !u.empty() && s != preset_server) {
      p.kind = ProfileKind::Custom;
      p.name.clear();
      p.server = s;
      p.auth_username = auth_username;
      p.domain = domain;
    }
    p.username = u;
    p.display_name = display_name;
    p.remember_password = remember_password;
    profiles.push_back(std::move(p));
  }
  server.clear();
  username.clear();
  for (auto& p : profiles) {
    if (text::trim(p.server) == preset_server && text::trim(p.domain).empty()) p.domain = preset_address;
  }
  active = active_index();
  // The list can be empty when none of the stored codec keys was known.
  if (codecs.empty()) codecs = Settings().codecs;
}

std::size_t Settings::active_index() const {
  if (profiles.empty()) platform::panic("the settings hold no profile");
  // With two profiles, an `active` of 5 gives 1. The check for an empty list comes first because
  // size() - 1 would wrap around.
  return static_cast<std::size_t>(std::min<std::uint64_t>(active, profiles.size() - 1));
}

const Profile& Settings::active_profile() const { return profiles[active_index()]; }
Profile& Settings::active_profile() { return profiles[active_index()]; }

std::string user_part(std::string_view address) {
  while (address.starts_with("sips:")) address.remove_prefix(5);
  while (address.starts_with("sip:")) address.remove_prefix(4);
  // Parameters go before the search for '@', so an '@' inside them is not taken for the separator.
  address = address.substr(0, address.find(';'));
  const auto at = address.find('@');
  if (at != std::string_view::npos && at > 0) address = address.substr(0, at);
  return std::string(address);
}

}  // namespace zp::gui::settings
