// Frames arbitrary stream bytes the way the TCP reader does: every frame
// must lie inside the buffer and parse without trouble, and where the frame
// is UTF-8 the parser must find the body the framing counted.
#include "sip/message.h"
#include "util/text.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> buffer(data, size);
  while (auto frame = zp::sip::message::frame_len(buffer)) {
    if (frame->start > buffer.size() || frame->length > buffer.size() - frame->start || frame->length == 0)
      std::abort();
    const auto bytes = buffer.subspan(frame->start, frame->length);
    auto parsed = zp::sip::message::SipMessage::parse(bytes);
    const auto head = zp::sip::message::frame_head(buffer);
    if (parsed && head && zp::text::is_valid_utf8(bytes) && parsed->body.size() != frame->length - head->head_len)
      std::abort();
    buffer = buffer.subspan(frame->start + frame->length);
  }
  return 0;
}
