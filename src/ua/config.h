// Everything the user agent runs with. Built by the settings mapping and
// moved whole into Core, where it never changes.
#pragma once

#include "media/audio_controls.h"
#include "media/codec/codec_id.h"
#include "media/dsp/dsp_options.h"
#include "ua/setting_enums.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zp::ua {

using media::codec::CodecId;

namespace forward {
struct Always {
  std::string target;
  bool operator==(const Always&) const = default;
};
struct NoAnswer {
  std::string target;
  std::uint32_t seconds = 0;
  bool operator==(const NoAnswer&) const = default;
};
}  // namespace forward

// Call forwarding; the configuration holds none when forwarding is off.
struct ForwardRule {
  using Always = forward::Always;
  using NoAnswer = forward::NoAnswer;
  // A default-constructed rule holds Always with an empty target, since that alternative comes
  // first.
  std::variant<Always, NoAnswer> value;
  bool operator==(const ForwardRule&) const = default;
};

struct UaConfig {
  std::string server;  // host, host:port or [v6]:port
  std::string username;
  std::string password;
  std::vector<CodecId> codecs{CodecId::Opus, CodecId::G722, CodecId::Pcma, CodecId::Pcmu};
  std::optional<std::string> auth_username;
  // Host part of our address of record. Without it, Core::account_domain takes the host out of
  // `server` and drops the port.
  std::optional<std::string> domain;
  // Trimmed before use, so a name of blanks counts as none and the address goes out without a
  // quoted name.
  std::optional<std::string> display_name;
  std::optional<std::string> input_device;
  std::optional<std::string> output_device;
  std::optional<std::string> record_dir;
  std::optional<std::string> stun_server;
  std::optional<std::string> nameserver;
  std::optional<ForwardRule> forward;
  // Copies of this config, and the MediaParams made from it, point to the same controls object, so
  // a change made through one is seen by the others.
  std::shared_ptr<media::AudioControls> controls = std::make_shared<media::AudioControls>();
  std::optional<std::uint16_t> rtp_fallback_port;
  media::dsp::DspOptions dsp;
  std::uint32_t expires = 3600;
  std::uint32_t auto_answer_delay = 0;
  std::uint32_t keepalive_secs = 25;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> rtp_ports;  // (min, max)
  std::uint16_t default_port = 5060;
  std::uint16_t local_port = 0;
  // Only the starting value, as for dnd: Core copies both into atomics that can change during the
  // run while this struct stays constant.
  bool auto_answer = false;
  bool dnd = false;
  bool no_audio = false;
  bool call_waiting = false;
  bool rport = true;
  bool srv_lookup = false;
  TransportSetting transport = TransportSetting::Udp;
  // NotInHistory lets in only callers who match Core's separate `allowed` list, which can be
  // replaced at run time.
  DenySetting deny = DenySetting::Off;
  DtmfSetting dtmf = DtmfSetting::Auto;
};

}  // namespace zp::ua
