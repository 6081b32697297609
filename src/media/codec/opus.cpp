/*
 * Creates one libopus encoder and one decoder in the constructor, each on its own, so a failure of
 * one leaves the other usable. Encoding turns one frame of samples into one packet. The decode
 * calls go through decode_into and differ in buffer capacity, in the FEC flag and in what they
 * return on failure. Both libopus objects carry state from call to call, so packets and losses
 * must be passed in stream order.
 */
#include "media/codec/opus.h"

#include <opus.h>

#include <algorithm>
#include <limits>

namespace zp::media::codec {
namespace {

constexpr opus_int32 rate_hz = 48000;
constexpr std::size_t max_packet_bytes = 1275;
constexpr std::size_t max_packet_samples = 5760;  // 120 ms
constexpr std::size_t frame_samples = 960;        // 20 ms

}  // namespace

void Opus::EncoderDeleter::operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
void Opus::DecoderDeleter::operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }

Opus::Opus() {
  int error = OPUS_OK;
  OpusEncoder* enc = opus_encoder_create(rate_hz, 1, OPUS_APPLICATION_VOIP, &error);
  if (enc != nullptr && error == OPUS_OK) {
    encoder_.reset(enc);
    // Results ignored: a control that fails leaves libopus's default.
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  } else if (enc != nullptr) {
    opus_encoder_destroy(enc);
  }

  error = OPUS_OK;
  OpusDecoder* dec = opus_decoder_create(rate_hz, 1, &error);
  if (dec != nullptr && error == OPUS_OK)
    decoder_.reset(dec);
  else if (dec != nullptr)
    opus_decoder_destroy(dec);
}

std::vector<std::uint8_t> Opus::encode(std::span<const std::int16_t> samples) {
  // No samples is no Opus frame size either; libopus must not see a null pointer.
  if (!encoder_ || samples.empty() ||
      samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return {};
  // libopus writes at most the size it is given, so the buffer starts at the limit and is cut to
  // the length returned.
  std::vector<std::uint8_t> out(max_packet_bytes);
  const opus_int32 n = opus_encode(encoder_.get(), samples.data(), static_cast<int>(samples.size()),
                                   out.data(), static_cast<opus_int32>(out.size()));
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<std::int16_t>> Opus::decode_into(std::span<const std::uint8_t> payload,
                                                           std::size_t capacity, bool fec) {
  if (!decoder_ || payload.size() > static_cast<std::size_t>(std::numeric_limits<opus_int32>::max()))
    return std::nullopt;
  std::vector<std::int16_t> out(capacity);
  // A null payload tells libopus that the packet is lost, and the capacity then sets how much it
  // conceals: 5760 samples are 120 ms at 48000 Hz, 960 are 20 ms. With fec set, the capacity must
  // likewise be the length of the gap.
  const int n = opus_decode(decoder_.get(), payload.empty() ? nullptr : payload.data(),
                            static_cast<opus_int32>(payload.size()), out.data(), static_cast<int>(capacity),
                            fec ? 1 : 0);
  if (n < 0) return std::nullopt;
  out.resize(std::min(static_cast<std::size_t>(n), capacity));
  return out;
}

// A decoder error or an absent decoder gives an empty vector, not silence.
std::vector<std::int16_t> Opus::decode(std::span<const std::uint8_t> payload) {
  return decode_into(payload, max_packet_samples, false).value_or(std::vector<std::int16_t>{});
}

std::vector<std::int16_t> Opus::decode_lost() {
  auto out = decode_into({}, frame_samples, false);
  return out ? std::move(*out) : std::vector<std::int16_t>(frame_samples);
}

std::optional<std::vector<std::int16_t>> Opus::decode_fec(std::span<const std::uint8_t> payload) {
  auto out = decode_into(payload, frame_samples, true);
  if (!out || out->empty()) return std::nullopt;
  return out;
}

}  // namespace zp::media::codec
