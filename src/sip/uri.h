// The small structured form of a SIP or SIPS URI: scheme, user, host, port.
// Parameters and headers are dropped.
#pragma once

#include "util/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zp::sip::uri {

struct SipUri {
  std::string scheme = "sip";  // "sip" or "sips"
  std::optional<std::string> user;
  std::string host;
  std::optional<std::uint16_t> port;

  [[nodiscard]] static Result<SipUri> parse(std::string_view text);
  std::string to_string() const;

  friend bool operator==(const SipUri&, const SipUri&) = default;
};

}  // namespace zp::sip::uri
