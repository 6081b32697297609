// Shared by the files of src/sdp only (and their tests).
#pragma once

#include "sdp/sdp.h"

#include <string>
#include <string_view>
#include <vector>

namespace zp::sdp::internal {

// One audio section over RTP/AVP at `port` with `formats` in order, then
// ptime:20 and sendrecv; origin and session connection carry `address`.
Sdp build_audio_sdp(std::string_view address, std::uint16_t port, std::span<const PayloadFormat> formats);
// Ten decimal digits from the cryptographic generator; '0' may lead.
std::string random_session_id();
// The fixed payload types of the static codecs in the list, in list order.
std::vector<std::uint8_t> static_payload_types(std::span<const CodecId> codecs);

}  // namespace zp::sdp::internal
