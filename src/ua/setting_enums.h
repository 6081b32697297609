// The enumerations of the user agent's configuration that the user also
// picks in the settings. They live with the user agent, the lowest layer
// that needs them; the settings use them from here.
#pragma once

#include <cstdint>

namespace zp::ua {

enum class TransportSetting : std::uint8_t { Udp, Tcp };
enum class DenySetting : std::uint8_t { Off, All, NotInHistory };
enum class DtmfSetting : std::uint8_t { Auto, Rfc2833, SipInfo, Inband };

}  // namespace zp::ua
