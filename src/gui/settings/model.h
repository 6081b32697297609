// The persisted model: preferences (Settings), SIP accounts (Profile, kept in
// a list inside Settings) and one entry of the call history (CallRecord),
// with their enumerations and the operations the rest of the program calls.
// Plain values; the password is never part of them (see keychain.h).
#pragma once

#include "media/audio_controls.h"
#include "media/codec/codec_id.h"
#include "ua/config.h"
#include "ua/setting_enums.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zp::gui::settings {

using media::codec::CodecId;
using ua::DenySetting;
using ua::DtmfSetting;
using ua::TransportSetting;

enum class ProfileKind : std::uint8_t { Zemtal, Custom };
enum class Theme : std::uint8_t { Dark, Light };
enum class ForwardSetting : std::uint8_t { Off, Always, NoAnswer };
enum class UpdateCheck : std::uint8_t { Off, Daily, Weekly };
enum class Direction : std::uint8_t { Outgoing, Incoming, Missed };

// The built-in provider. The server text is compared whole, byte for byte,
// wherever the model asks whether a server is the preset's.
inline constexpr std::string_view preset_label = "Zemtal";
inline constexpr std::string_view preset_server = "sip.zemtal.example:5070";
inline constexpr std::string_view preset_address = "192.0.2.10";

// One SIP account. The default is the provider preset.
struct Profile {
  ProfileKind kind = ProfileKind::Zemtal;
  std::string name{preset_label};
  std::string server{preset_server};  // host, optionally ":port"
  std::string username;
  std::string auth_username;
  std::string domain{preset_address};  // empty: none
  std::string display_name;
  bool remember_password = false;
  std::uint16_t local_port = 0;  // 0: any
  std::uint16_t rtp_port_min = 0;
  std::uint16_t rtp_port_max = 0;  // 0: no range, whatever the minimum
  bool rport = true;
  std::uint32_t keepalive_secs = 25;
  std::string stun_server;  // host, optionally ":port"; empty: no STUN
  bool srv_lookup = false;
  std::string nameserver;  // empty: the system's resolver configuration
  TransportSetting transport = TransportSetting::Udp;

  // Any other provider: the preset's defaults without its name, server and
  // domain.
  static Profile custom();

  // The trimmed domain, else the trimmed server without a trailing ":port".
  std::string host() const;
  // The account's name for lists and the header.
  std::string label() const;
  // Makes the profile follow the preset again; keeps the user's own fields.
  void apply_preset();

  bool operator==(const Profile&) const = default;
};

struct Settings {
  std::vector<Profile> profiles;
  std::uint64_t active = 0;  // used clamped to the last profile
  std::uint32_t expires = 3600;
  bool auto_answer = false;
  bool sounds = true;
  bool dnd = false;
  bool record_calls = false;
  float speaker_volume = 1.0f;
  float mic_volume = 1.0f;
  bool onboarded = false;
  std::optional<std::string> input_device;   // none: the system's default
  std::optional<std::string> output_device;  // none: the system's default
  Theme theme = Theme::Dark;
  std::vector<CodecId> codecs{CodecId::Opus, CodecId::G722, CodecId::Pcma, CodecId::Pcmu};  // preferred first
  bool echo_cancel = true;
  bool noise_suppress = true;
  bool auto_gain = false;
  bool vad = false;
  std::string ringtone;  // WAV file; empty: the built-in ring
  float ring_volume = 0.8f;
  std::optional<std::string> ring_device;  // none: output_device
  bool call_waiting = false;
  DtmfSetting dtmf = DtmfSetting::Auto;
  std::uint32_t auto_answer_delay = 0;
  DenySetting deny = DenySetting::Off;
  ForwardSetting forward = ForwardSetting::Off;
  std::string forward_to;  // empty: no forwarding, whatever `forward` says
  std::uint32_t forward_secs = 20;
  std::string record_dir;  // empty: the default recordings folder
  bool bring_to_front = true;
  bool run_at_startup = false;
  bool log_to_file = false;
  UpdateCheck update_check = UpdateCheck::Weekly;
  std::int64_t last_update_check = 0;
  // The single account of older stores: read, never written; migrate()
  // turns it into the first profile.
  std::string server;
  std::string username;
  std::string auth_username;
  std::string domain;
  std::string display_name;
  bool remember_password = false;

  // Run once after loading: the legacy account becomes a profile, the preset
  // server gets its address, `active` and `codecs` become usable. Afterwards
  // `profiles` is never empty.
  void migrate();

  // `active` clamped to the last profile. The list must not be empty.
  std::size_t active_index() const;
  const Profile& active_profile() const;
  Profile& active_profile();

  // The user agent's configuration for the active profile.
  ua::UaConfig to_ua_config(std::string_view password, std::shared_ptr<media::AudioControls> controls) const;

  bool operator==(const Settings&) const = default;
};

// One entry of the call history, newest first in its list.
struct CallRecord {
  Direction direction = Direction::Outgoing;
  std::string remote;  // as dialled, or as it called
  std::optional<std::string> display;
  std::int64_t started = 0;               // seconds since the Unix epoch
  std::optional<std::uint64_t> duration;  // seconds connected; none if it never connected

  bool operator==(const CallRecord&) const = default;
};

// The user part of a number or SIP address: "sip:100@host;x" gives "100".
std::string user_part(std::string_view address);

}  // namespace zp::gui::settings
