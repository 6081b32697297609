/*
 * Turns the stored settings and the active profile into the user agent's configuration, and into a
 * text key that shows when it has to be applied again. Both paths trim the account texts and take
 * the forwarding rule from the same function, so an edit that makes no difference there does not
 * alter the key. A setting added to the configuration has to go into the key as well if changing
 * it must lead to a new apply.
 */
#include "gui/settings/ua_mapping.h"

#include "gui/settings/enum_names.h"
#include "util/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace zp::gui::settings {
namespace {

std::optional<std::string> trimmed_or_none(std::string_view s) {
  const auto t = text::trim(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Texts in the key, with the key's own separators escaped so that no two
// different inputs give one key ("a|b" + "c" against "a" + "b|c").
void append_text(std::string& key, std::string_view s) {
  // The backslash is escaped too; otherwise a text ending in one would make the separator after it
  // look like an escaped one.
  for (char c : s) {
    if (c == '\\' || c == '|' || c == ',') key += '\\';
    key += c;
  }
}

// The leading mark keeps a missing value apart from an empty one: none gives "-", an empty text
// gives "=", and the text "-" gives "=-".
void append_optional(std::string& key, const std::optional<std::string>& s) {
  if (!s) {
    key += '-';
    return;
  }
  key += '=';
  append_text(key, *s);
}

const char* yes_no(bool b) { return b ? "true" : "false"; }

}  // namespace

std::optional<ua::ForwardRule> forward_rule(const Settings& s) {
  const auto target = text::trim(s.forward_to);
  if (target.empty()) return std::nullopt;
  switch (s.forward) {
    case ForwardSetting::Off: return std::nullopt;
    case ForwardSetting::Always: return ua::ForwardRule{ua::ForwardRule::Always{std::string(target)}};
    case ForwardSetting::NoAnswer:
      // A wait of 3 seconds becomes 5 and one of 200 becomes 120; for Always the seconds play no
      // part.
      return ua::ForwardRule{
          ua::ForwardRule::NoAnswer{std::string(target), std::clamp(s.forward_secs, 5u, 120u)}};
  }
  return std::nullopt;
}

ua::UaConfig Settings::to_ua_config(std::string_view password,
                                    std::shared_ptr<media::AudioControls> controls) const {
  const Profile& p = active_profile();
  ua::UaConfig c;
  c.server = text::trim(p.server);
  c.username = text::trim(p.username);
  c.password = password;
  c.auth_username = trimmed_or_none(p.auth_username);
  c.domain = trimmed_or_none(p.domain);
  c.display_name = trimmed_or_none(p.display_name);
  c.input_device = input_device;
  c.output_device = output_device;
  c.codecs = codecs;
  c.record_dir = trimmed_or_none(record_dir);
  c.dsp = {echo_cancel, noise_suppress, auto_gain, vad};
  c.expires = std::clamp(expires, 60u, 86400u);
  c.auto_answer = auto_answer;
  c.dnd = dnd;
  c.call_waiting = call_waiting;
  c.auto_answer_delay = std::min(auto_answer_delay, 120u);
  c.deny = deny;
  c.dtmf = dtmf;
  c.forward = forward_rule(*this);
  c.local_port = p.local_port;
  // A maximum of 0, or one below the minimum, leaves rtp_ports unset; equal ends are accepted.
  if (p.rtp_port_max != 0 && p.rtp_port_max >= p.rtp_port_min)
    c.rtp_ports.emplace(p.rtp_port_min, p.rtp_port_max);
  c.rport = p.rport;
  c.keepalive_secs = std::min(p.keepalive_secs, 3600u);
  c.stun_server = trimmed_or_none(p.stun_server);
  c.srv_lookup = p.srv_lookup;
  c.nameserver = trimmed_or_none(p.nameserver);
  c.transport = p.transport;
  c.controls = std::move(controls);
  return c;
}

// expires goes in as stored, before to_ua_config bounds it, so 30 and 60 give different keys
// though both configure 60. auto_answer and dnd are not part of the key, so switching them leaves
// it the same.
std::string ua_config_key(const Settings& s, std::string_view password) {
  const Profile& p = s.active_profile();
  std::string key;
  key.reserve(256);
  const auto sep = [&] { key += '|'; };
  const auto text = [&](std::string_view t) {
    append_text(key, t);
    sep();
  };
  fmt::format_to(std::back_inserter(key), "{}|", s.active);
  text(text::trim(p.server));
  text(text::trim(p.username));
  text(text::trim(p.auth_username));
  text(text::trim(p.domain));
  text(text::trim(p.display_name));
  // The network part.
  fmt::format_to(std::back_inserter(key), "{}|{}-{}|{}|{}|", p.local_port, p.rtp_port_min, p.rtp_port_max,
                 yes_no(p.rport), p.keepalive_secs);
  text(text::trim(p.stun_server));
  fmt::format_to(std::back_inserter(key), "{}|", yes_no(p.srv_lookup));
  text(text::trim(p.nameserver));
  fmt::format_to(std::back_inserter(key), "{}|{}|", enum_name(p.transport), s.expires);
  append_optional(key, s.input_device);
  sep();
  append_optional(key, s.output_device);
  sep();
  for (std::size_t i = 0; i < s.codecs.size(); ++i) {
    if (i > 0) key += ',';
    key += s.codecs[i].key();
  }
  sep();
  // The call-handling group.
  fmt::format_to(std::back_inserter(key), "{},{},{},{},{},{},{},{},", yes_no(s.echo_cancel),
                 yes_no(s.noise_suppress), yes_no(s.auto_gain), yes_no(s.vad), yes_no(s.call_waiting),
                 enum_name(s.dtmf), s.auto_answer_delay, enum_name(s.deny));
  // Using the finished rule keeps out edits without effect: while forwarding is off, changing the
  // target or the seconds leaves the key as it was.
  if (const auto rule = forward_rule(s); !rule) {
    key += "Off";
  } else if (const auto* always = std::get_if<ua::ForwardRule::Always>(&rule->value)) {
    key += "Always:";
    append_text(key, always->target);
  } else {
    const auto& no_answer = std::get<ua::ForwardRule::NoAnswer>(rule->value);
    fmt::format_to(std::back_inserter(key), "NoAnswer:{}:", no_answer.seconds);
    append_text(key, no_answer.target);
  }
  key += ',';
  append_text(key, s.record_dir);
  sep();
  append_text(key, password);
  return key;
}

}  // namespace zp::gui::settings
