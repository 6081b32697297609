// The enumerations of the settings that the user agent's configuration
// holds. Header-only so that the user agent can use them without linking the
// settings.
#pragma once

#include <cstdint>

namespace zp::gui::settings {

enum class TransportSetting : std::uint8_t { Udp, Tcp };
enum class DenySetting : std::uint8_t { Off, All, NotInHistory };
enum class DtmfSetting : std::uint8_t { Auto, Rfc2833, SipInfo, Inband };
enum class ForwardSetting : std::uint8_t { Off, Always, NoAnswer };

}  // namespace zp::gui::settings
