// Sdp::parse on arbitrary bytes, then every query on what it returns.
#include "sdp/sdp.h"
#include "util/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

using zp::sdp::CodecId;
using zp::sdp::Sdp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = zp::text::decode_utf8_lossy(std::span(data, size));
  const auto parsed = Sdp::parse(body);
  if (!parsed) return 0;
  const Sdp& sdp = *parsed;

  // Rendering and reading back is a fixed point of the model.
  const std::string text = sdp.to_string();
  const auto again = Sdp::parse(text);
  if (!again || *again != sdp) std::abort();

  (void)sdp.connection_addr();
  for (const auto& m : sdp.media) {
    for (std::uint8_t pt : m.fmts) (void)m.rtpmap(pt);
    (void)m.rtpmap(101);
    (void)m.telephone_event_pt_at(8000);
    (void)m.telephone_event_pt_at(48000);
    (void)m.direction();
  }

  static constexpr CodecId kAll[] = {CodecId::Opus, CodecId::G722, CodecId::Pcma, CodecId::Pcmu};
  const auto choice = Sdp::negotiate(sdp, kAll);
  if (choice) {
    // The chosen payload type is listed in the remote audio section.
    bool listed = false;
    for (const auto& m : sdp.media)
      if (m.media == "audio" && m.port != 0) {
        for (std::uint8_t pt : m.fmts) listed = listed || pt == choice->second;
        break;
      }
    if (!listed) std::abort();

    // Our answer to it reads back and negotiates to the same choice.
    const std::optional<std::string> addr = sdp.connection_addr();
    const Sdp answer = Sdp::audio_answer(5004, addr.value_or("192.0.2.1"), choice->first, choice->second,
                                         zp::sdp::TelephoneEvent{8000, 101});
    const auto answer_parsed = Sdp::parse(answer.to_string());
    if (!answer_parsed || Sdp::negotiate(*answer_parsed, kAll) != choice) std::abort();
  }
  return 0;
}
