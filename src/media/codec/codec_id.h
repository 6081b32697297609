// The identity of an audio codec and its fixed properties. Header-only so
// that the SIP side can name codecs without linking call media; only
// create() lives in the media library.
#pragma once

#include "util/text.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace zp::media::codec {

class Codec;

class CodecId {
 public:
  enum Value : std::uint8_t { Opus, G722, Pcma, Pcmu };

  constexpr CodecId(Value v) : value_(v) {}  // NOLINT: implicit, like the enumerators
  constexpr operator Value() const { return value_; }

  // The key under which the settings store the codec.
  constexpr std::string_view key() const {
    switch (value_) {
      case Opus: return "OPUS";
      case G722: return "G722";
      case Pcma: return "PCMA";
      case Pcmu: return "PCMU";
    }
    return "";
  }
  // Rate of the frames that enter the encoder and leave the decoder.
  constexpr std::uint32_t media_rate() const {
    switch (value_) {
      case Opus: return 48000;
      case G722: return 16000;
      case Pcma:
      case Pcmu: return 8000;
    }
    return 8000;
  }
  // Samples in one 20 ms frame at the media rate.
  constexpr std::uint32_t frame_samples() const { return media_rate() / 50; }
  // RTP timestamp advance per 20 ms frame: G.722's RTP clock runs at 8 kHz.
  constexpr std::uint32_t rtp_ts_step() const { return value_ == Opus ? 960 : 160; }

  // A new codec object with fresh state (defined in the media library).
  std::unique_ptr<Codec> create() const;

  static std::optional<CodecId> from_key(std::string_view key) {
    key = text::trim(key);
    for (CodecId id : {Opus, G722, Pcma, Pcmu})
      if (text::iequals_ascii(key, id.key())) return id;
    return std::nullopt;
  }

  // Reads the encoding of an rtpmap attribute ("PCMU/8000", "opus/48000/2").
  static std::optional<CodecId> from_rtpmap(std::string_view encoding) {
    encoding = text::trim(encoding);
    const std::size_t slash = encoding.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view name = encoding.substr(0, slash);
    std::string_view rate_text = encoding.substr(slash + 1);
    rate_text = rate_text.substr(0, rate_text.find('/'));
    const auto rate = text::parse_unsigned<std::uint32_t>(rate_text);
    if (!rate) return std::nullopt;
    for (CodecId id : {Opus, G722, Pcma, Pcmu}) {
      if (!text::iequals_ascii(name, id.key())) continue;
      const std::uint32_t rtp_clock_hz = id == Opus ? 48000 : 8000;
      return *rate == rtp_clock_hz ? std::optional(id) : std::nullopt;
    }
    return std::nullopt;
  }

 private:
  Value value_;
};

}  // namespace zp::media::codec
