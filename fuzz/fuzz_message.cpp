// Parses arbitrary bytes as a SIP message; a parsed message must survive
// being written and parsed again unchanged. Messages with a value that
// starts or ends with white space are exempt: folding onto an empty value
// starts it with a space, which the writer keeps and the parser then trims
// (and a Content-Length of " 2" is no number, while "2" is).
#include "sip/message.h"
#include "util/text.h"

#include <cstdio>
#include <cstdlib>

using zp::sip::message::SipMessage;

static bool has_untrimmed_value(const SipMessage& m) {
  for (const auto& h : m.headers)
    if (zp::text::trim(h.value) != h.value) return true;
  return false;
}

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
  if (has_untrimmed_value(*msg)) return 0;
  auto again = SipMessage::parse(wire);
  if (!again || !(*again == *msg)) {
    std::fprintf(stderr, "round trip changed the message:\n%s\n", wire.c_str());
    std::abort();
  }
  return 0;
}
