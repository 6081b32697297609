#include "media/session/rtp_receive.h"

#include "media/session/level_meter.h"
#include "media/session/rtp_header.h"

#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <chrono>

namespace zp::media::session {

RtpReceiver::RtpReceiver(ReceiveSetup setup)
    : s_(std::move(setup)),
      codec_(s_.codec.create()),
      to_output_(s_.media_rate_hz, s_.output_rate_hz),
      to_recording_(s_.media_rate_hz, s_.record_rate_hz),
      playback_keep_(s_.output_rate_hz / 5) {}

Received RtpReceiver::on_datagram(std::span<const std::uint8_t> datagram) {
  // Only the payload between header (CSRCs, extension) and padding is audio.
  const auto packet = parse_rtp(datagram);
  if (!packet || packet->header.payload_type != s_.payload_type) return Received::Dropped;
  const RtpHeader& h = packet->header;

  std::uint16_t lost = 0;
  if (seen_ && h.ssrc == last_ssrc_) {
    const auto d = static_cast<std::uint16_t>(h.seq - last_seq_);
    if (d == 0 || d >= 65536 - kMaxLateBy) return Received::Dropped;  // duplicate or late
    if (d >= 2 && d <= kMaxConcealed + 1) lost = static_cast<std::uint16_t>(d - 1);
  }
  seen_ = true;
  last_ssrc_ = h.ssrc;
  last_seq_ = h.seq;

  std::vector<std::int16_t> samples;
  for (std::uint16_t i = 1; i <= lost; ++i) {
    std::vector<std::int16_t> concealed;
    if (i == lost && !packet->payload.empty()) {
      if (auto fec = codec_->decode_fec(packet->payload)) concealed = std::move(*fec);
    }
    if (concealed.empty()) concealed = codec_->decode_lost();
    samples.insert(samples.end(), concealed.begin(), concealed.end());
  }
  // An empty payload carries no audio; decoding it would be taken as a lost
  // packet and conceal the longest frame the codec knows.
  if (!packet->payload.empty()) {
    const auto decoded = codec_->decode(packet->payload);
    samples.insert(samples.end(), decoded.begin(), decoded.end());
  }

  s_.recording->feed(recorder::RecorderChunk::Remote, samples, to_recording_);

  const float gain = s_.controls->speaker_off.load() ? 0.0f : s_.controls->speaker_volume.load();
  apply_gain_and_meter(samples, gain, s_.controls->speaker_level);

  s_.echo->push(samples);
  s_.echo->trim_to(s_.media_rate_hz / 2);

  resampled_.clear();
  to_output_.process(samples, resampled_);
  s_.playback->push(resampled_);
  s_.playback->trim_to(playback_keep_);
  return Received::Accepted;
}

asio::awaitable<void> rtp_receive_task(ReceiveSetup setup) {
  auto socket = setup.socket;
  RtpReceiver receiver(std::move(setup));
  std::array<std::uint8_t, RtpReceiver::kBufferBytes> buffer;
  asio::ip::udp::endpoint from;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    const auto [ec, n] = co_await socket->receive_from(buffer, from);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Ignored, but not in a tight loop: a socket that fails at once (closed
      // under us) would otherwise spin a worker thread.
      pause.expires_after(std::chrono::milliseconds(20));
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    (void)receiver.on_datagram(std::span(buffer).first(n));
  }
}

}  // namespace zp::media::session
