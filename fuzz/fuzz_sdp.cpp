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

  for (const auto family : {zp::sdp::AddressFamily::Ip4, zp::sdp::AddressFamily::Ip6}) {
    const auto usable = sdp.usable_audio(family);
    (void)sdp.connection_addr(usable ? *usable : nullptr);
    if (usable && ((*usable)->media != "audio" || (*usable)->port == 0)) std::abort();
  }
  for (const auto& m : sdp.media) {
    for (std::uint8_t pt : m.fmts) (void)m.rtpmap(pt);
    (void)m.rtpmap(101);
    (void)m.telephone_event_pt_at(8000);
    (void)m.telephone_event_pt_at(48000);
    (void)m.direction();
  }

  static constexpr CodecId kAll[] = {CodecId::Opus, CodecId::G722, CodecId::Pcma, CodecId::Pcmu};
  const auto usable = sdp.usable_audio(zp::sdp::AddressFamily::Ip4);
  if (!usable) return 0;
  const auto choice = Sdp::negotiate(**usable, kAll);
  if (choice) {
    // The chosen payload type is listed in the usable audio section.
    bool listed = false;
    for (std::uint8_t pt : (*usable)->fmts) listed = listed || pt == choice->second;
    if (!listed) std::abort();

    // Our answer to it, laid out against the offer, keeps one line per
    // offered one, reads back and negotiates to the same choice.
    const Sdp answer = Sdp::audio_answer(5004, "192.0.2.1", choice->first, choice->second,
                                         zp::sdp::TelephoneEvent{8000, 101})
                           .laid_out_for(sdp, **usable);
    const auto answer_parsed = Sdp::parse(answer.to_string());
    if (!answer_parsed || answer_parsed->media.size() != sdp.media.size()) std::abort();
    const auto ours = answer_parsed->usable_audio(zp::sdp::AddressFamily::Ip4);
    if (!ours || Sdp::negotiate(**ours, kAll) != choice) std::abort();
  }
  return 0;
}
