// Parses arbitrary text as a SIP URI; a parsed URI must print to a text
// that parses back to the same URI.
#include "sip/uri.h"

#include <cstdlib>

using zp::sip::uri::SipUri;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto uri = SipUri::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!uri) return 0;
  auto again = SipUri::parse(uri->to_string());
  if (!again || !(*again == *uri)) std::abort();
  return 0;
}
