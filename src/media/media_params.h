// What the user agent hands to a call's media session.
#pragma once

#include "media/audio_controls.h"
#include "media/codec/codec_id.h"
#include "media/dsp/dsp_options.h"
#include "util/socket_address.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zp::media {

// (clock rate in Hz, payload type) of RFC 4733 telephone events.
using TelephoneEvent = std::pair<std::uint32_t, std::uint8_t>;

struct MediaParams {
  std::string remote_user;  // names the recording file
  std::optional<std::string> input_device;   // none: the system default
  std::optional<std::string> output_device;  // none: the system default
  std::optional<std::string> record_dir;     // none: the default folder
  util::SocketAddress remote;                // where RTP is sent
  std::shared_ptr<AudioControls> controls;
  std::optional<TelephoneEvent> telephone_event;
  dsp::DspOptions dsp;
  codec::CodecId codec = codec::CodecId::Pcmu;
  std::uint8_t payload_type = 0;
  bool no_audio = false;  // open no sound device
};

}  // namespace zp::media
