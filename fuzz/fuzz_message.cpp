// Parses arbitrary bytes as a SIP message; a parsed message must survive
// being written and parsed again unchanged.
#include "sip/message.h"

#include <cstdio>
#include <cstdlib>

using zp::sip::message::SipMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto msg = SipMessage::parse(std::span(data, size));
  if (!msg) return 0;
  (void)msg->header("via");
  (void)msg->header_values("contact");
  (void)msg->cseq_number();
  (void)msg->cseq_method();
  for (const auto& h : msg->headers) {
    (void)zp::sip::message::addr_uri(h.value);
    (void)zp::sip::message::addr_display(h.value);
    (void)zp::sip::message::param(h.value, "tag");
  }
  const std::string wire = msg->serialize();
  auto again = SipMessage::parse(wire);
  if (!again || !(*again == *msg)) {
    std::fprintf(stderr, "round trip changed the message:\n%s\n", wire.c_str());
    std::abort();
  }
  return 0;
}
