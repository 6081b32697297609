/*
 * Builds the session descriptions for audio offers and answers, and picks the codec from a
 * received media line. audio_offer and audio_answer each make an ordered list of payload formats,
 * which build_audio_sdp turns into one media line with its attributes and the session fields
 * around it. The pair that negotiate returns fits the codec and payload type that audio_answer
 * takes. laid_out_for then spreads such a one-line answer over the lines of the offer. Apart from
 * the random session id, results depend only on the arguments.
 */
#include "sdp/sdp.h"

#include "sdp/sdp_internal.h"
#include "util/random.h"

#include <algorithm>
#include <set>

namespace zp::sdp {

namespace {

// audio_offer reserves this number before it hands out dynamic ones, so that no codec can receive
// it.
constexpr std::uint8_t kTelephoneEvent8k = 101;
constexpr std::uint8_t kFirstDynamic = 96;
constexpr std::string_view kName = "zemtalPhone";

// The static payload type of a codec; Opus has none.
std::optional<std::uint8_t> static_payload_type(CodecId codec) {
  switch (codec) {
    case CodecId::G722:
      return 9;
    case CodecId::Pcma:
      return 8;
    case CodecId::Pcmu:
      return 0;
    case CodecId::Opus:
      break;
  }
  return std::nullopt;
}

PayloadFormat codec_format(CodecId codec, std::uint8_t payload_type) {
  switch (codec) {
    case CodecId::Opus:
      return {"opus/48000/2", payload_type, "useinbandfec=1"};
    case CodecId::G722:
      // The RTP clock of G722 is written as 8000 by the standard, although the codec samples at
      // 16000 Hz.
      return {"G722/8000", payload_type, std::nullopt};
    case CodecId::Pcma:
      return {"PCMA/8000", payload_type, std::nullopt};
    case CodecId::Pcmu:
      break;
  }
  return {"PCMU/8000", payload_type, std::nullopt};
}

PayloadFormat telephone_event_format(std::uint32_t rate_hz, std::uint8_t payload_type) {
  // The clock rate is part of the encoding name, so each rate needs a payload number of its own.
  return {"telephone-event/" + std::to_string(rate_hz), payload_type, "0-16"};
}

// The lowest dynamic number from `counter` up that is not used yet; it
// becomes used, and the counter stays on it.
std::uint8_t next_dynamic(std::uint8_t& counter, std::set<std::uint8_t>& used) {
  while (used.contains(counter)) ++counter;
  // The number just given is now in the set, so the next call steps past it: from 96 with only 101
  // used, two calls give 96 and 97.
  used.insert(counter);
  return counter;
}

bool contains(std::span<const CodecId> codecs, CodecId codec) {
  return std::find(codecs.begin(), codecs.end(), codec) != codecs.end();
}

// An IPv6 address in text form always has a colon; IPv4 and names never do.
std::string_view address_type(std::string_view address) {
  return address.find(':') != std::string_view::npos ? "IP6" : "IP4";
}

}  // namespace

namespace internal {

std::string random_session_id() {
  // Made as text, digit by digit, so the id has ten digits even when it begins with zeros.
  std::string id(10, '0');
  for (char& c : id) c = static_cast<char>('0' + util::random_below(10));
  return id;
}

std::vector<std::uint8_t> static_payload_types(std::span<const CodecId> codecs) {
  std::vector<std::uint8_t> out;
  for (CodecId c : codecs)
    if (const auto pt = static_payload_type(c)) out.push_back(*pt);
  return out;
}

Sdp build_audio_sdp(std::string_view address, std::uint16_t port, std::span<const PayloadFormat> formats) {
  Media m;
  m.media = "audio";
  m.port = port;
  m.proto = "RTP/AVP";
  for (const PayloadFormat& f : formats) {
    // The order of formats becomes the order on the media line, where SDP reads it as preference,
    // first choice first.
    m.fmts.push_back(f.payload_type);
    const std::string pt = std::to_string(f.payload_type);
    m.attrs.push_back("rtpmap:" + pt + " " + f.encoding);
    if (f.parameters) m.attrs.push_back("fmtp:" + pt + " " + *f.parameters);
  }
  m.attrs.emplace_back("ptime:20");
  m.attrs.emplace_back("sendrecv");

  const std::string id = random_session_id();
  const std::string addr = std::string(address_type(address)) + " " + std::string(address);
  Sdp sdp;
  sdp.media.push_back(std::move(m));
  // The id stands twice: once as the session id and once as the session version.
  sdp.origin = std::string(kName) + " " + id + " " + id + " IN " + addr;
  sdp.session = std::string(kName);
  sdp.connection = "IN " + addr;
  return sdp;
}

}  // namespace internal

Sdp Sdp::audio_offer(std::uint16_t port, std::string_view address, std::span<const CodecId> codecs) {
  const std::vector<std::uint8_t> statics = internal::static_payload_types(codecs);
  // All fixed numbers are marked as used before any dynamic one is chosen, whatever the order of
  // the codecs.
  std::set<std::uint8_t> used(statics.begin(), statics.end());
  used.insert(kTelephoneEvent8k);
  std::uint8_t counter = kFirstDynamic;

  std::vector<PayloadFormat> formats;
  for (CodecId c : codecs) {
    const auto fixed = static_payload_type(c);
    formats.push_back(codec_format(c, fixed ? *fixed : next_dynamic(counter, used)));
  }

  // Telephone events share the clock of the audio they go with, so Opus brings a 48000 Hz entry
  // beside the 8000 Hz one. For Opus and Pcma the numbers are 96 and 8 for the codecs, then 101
  // and 97 for the events.
  std::vector<std::uint32_t> event_rates_hz = {8000};
  if (contains(codecs, CodecId::Opus)) event_rates_hz.push_back(48000);
  for (std::size_t i = 0; i < event_rates_hz.size(); ++i)
    formats.push_back(
        telephone_event_format(event_rates_hz[i], i == 0 ? kTelephoneEvent8k : next_dynamic(counter, used)));

  return internal::build_audio_sdp(address, port, formats);
}

Sdp Sdp::audio_answer(std::uint16_t port, std::string_view address, CodecId codec, std::uint8_t payload_type,
                      std::optional<TelephoneEvent> telephone_event) {
  // The payload type comes from the caller, so that the answer can repeat the number the offer
  // gave this codec.
  std::vector<PayloadFormat> formats = {codec_format(codec, payload_type)};
  if (telephone_event)
    formats.push_back(telephone_event_format(telephone_event->first, telephone_event->second));
  return internal::build_audio_sdp(address, port, formats);
}

Sdp Sdp::laid_out_for(const Sdp& offer, const Media& used) const {
  if (media.empty()) return *this;
  Sdp out = *this;
  out.media.clear();
  for (const Media& m : offer.media) {
    // Compared by address: used must be an element of offer.media itself. A copy of it would match
    // no line, and every line would be rejected.
    if (&m == &used) {
      out.media.push_back(media.front());
      out.media.back().proto = m.proto;  // RTP/AVPF is answered as RTP/AVPF
    } else {
      Media rejected;
      rejected.media = m.media;
      // An answer needs one line for each offered line, in the same order; port 0 marks a line as
      // refused.
      rejected.port = 0;
      rejected.proto = m.proto;
      // A media line must name at least one format, so 0 is put in when the offered line had none.
      rejected.fmts = m.fmts.empty() ? std::vector<std::uint8_t>{0} : m.fmts;
      out.media.push_back(std::move(rejected));
    }
  }
  return out;
}

std::optional<std::pair<CodecId, std::uint8_t>> Sdp::negotiate(const Media& audio,
                                                               std::span<const CodecId> accepted) {
  // The order of the received line decides, and accepted is only a filter. If the line lists Pcmu
  // before Pcma and both are accepted, Pcmu is chosen even when accepted has Pcma first. Numbers
  // for which codec_at finds no codec are skipped.
  for (std::uint8_t pt : audio.fmts)
    if (const auto codec = audio.codec_at(pt); codec && contains(accepted, *codec)) return std::pair(*codec, pt);
  return std::nullopt;
}

}  // namespace zp::sdp
