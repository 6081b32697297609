// Session descriptions (RFC 4566) reduced to what a one-stream audio user
// agent needs, with the offer/answer of RFC 3264 for that one stream.
// Lines the model does not hold are read past and lost on parsing.
#pragma once

#include "media/codec/codec_id.h"
#include "util/error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zp::sdp {

using media::codec::CodecId;

// One media section ("m=" line and the lines after it).
struct Media {
  std::string media;       // "audio", "video", ...
  std::uint16_t port = 0;  // 0: rejected or disabled stream
  std::string proto = "RTP/AVP";
  std::vector<std::uint8_t> fmts;         // payload types in "m=" order
  std::vector<std::string> attrs;         // "a=" values, trimmed, in order
  std::optional<std::string> connection;  // the section's own "c=" value

  // Encoding token of the first "rtpmap" for `payload_type` ("opus/48000/2").
  std::optional<std::string> rtpmap(std::uint8_t payload_type) const;
  // The first listed payload type whose encoding is telephone-event/<rate_hz>.
  std::optional<std::uint8_t> telephone_event_pt_at(std::uint32_t rate_hz) const;
  // "sendrecv", "sendonly", "recvonly" or "inactive"; "sendrecv" when absent.
  std::string_view direction() const;
  // The codec a payload type stands for here: its rtpmap decides, else the
  // static numbers (0 PCMU, 8 PCMA, 9 G722). Listed or not.
  std::optional<CodecId> codec_at(std::uint8_t payload_type) const;

  friend bool operator==(const Media&, const Media&) = default;
};

// One entry of the list a description is built from.
struct PayloadFormat {
  std::string encoding;  // as written after the number in a=rtpmap
  std::uint8_t payload_type = 0;
  std::optional<std::string> parameters;  // a=fmtp text; none writes no fmtp line

  friend bool operator==(const PayloadFormat&, const PayloadFormat&) = default;
};

// (clock rate in Hz, payload type) of RFC 4733 telephone events.
using TelephoneEvent = std::pair<std::uint32_t, std::uint8_t>;

// The kind of address a media socket can send to.
enum class AddressFamily { Ip4, Ip6 };

struct Sdp {
  std::vector<Media> media;
  std::optional<std::string> origin;      // whole "o=" value, not split
  std::optional<std::string> session;     // "s=" value
  std::optional<std::string> connection;  // session-level "c=" value

  // Fails only with "empty m= line" or "invalid media port".
  [[nodiscard]] static Result<Sdp> parse(std::string_view body);
  // Every line ends in CR LF.
  std::string to_string() const;
  // The audio section a call can carry: the first "audio" section with a
  // port, over RTP/AVP or RTP/AVPF, whose connection address (its own, else
  // the session's) is of the `reachable` family or not given. Without one,
  // the error names why the first audio section with a port is not usable.
  // Which section is answered, its codec and where its media goes all come
  // from this one choice.
  [[nodiscard]] Result<const Media*> usable_audio(AddressFamily reachable) const;
  // Where that section's media goes: the address field of its connection,
  // else of the session connection (also when `section` is null).
  std::optional<std::string> connection_addr(const Media* section) const;
  // This one-section answer laid out against `offer`: one m= line per
  // offered one, in order; ours, over the offered proto, where `used`
  // stands, and every other one rejected with port 0 in its own proto.
  Sdp laid_out_for(const Sdp& offer, const Media& used) const;

  // The offer of an outgoing INVITE for the codec preference list.
  static Sdp audio_offer(std::uint16_t port, std::string_view address, std::span<const CodecId> codecs);
  // The answer with the one chosen codec, repeating the offerer's numbers.
  static Sdp audio_answer(std::uint16_t port, std::string_view address, CodecId codec,
                          std::uint8_t payload_type, std::optional<TelephoneEvent> telephone_event);
  // The first payload type of the other side's usable audio section (in
  // its order) whose codec is accepted.
  static std::optional<std::pair<CodecId, std::uint8_t>> negotiate(const Media& audio,
                                                                   std::span<const CodecId> accepted);

  friend bool operator==(const Sdp&, const Sdp&) = default;
};

}  // namespace zp::sdp
