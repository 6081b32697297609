// Frames arbitrary stream bytes the way the TCP reader does: every frame
// must lie inside the buffer and parse without trouble.
#include "sip/message.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> buffer(data, size);
  while (auto frame = zp::sip::message::frame_len(buffer)) {
    if (frame->start > buffer.size() || frame->length > buffer.size() - frame->start || frame->length == 0)
      std::abort();
    (void)zp::sip::message::SipMessage::parse(buffer.subspan(frame->start, frame->length));
    buffer = buffer.subspan(frame->start + frame->length);
  }
  return 0;
}
