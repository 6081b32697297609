// The incoming RTP stream of a call, driven by arriving datagrams: checks
// the sequence, conceals up to three lost packets, decodes, feeds the
// recording, applies the speaker gain and meter, and hands the audio to the
// echo ring and, at the output device's rate, to the playback ring.
#pragma once

#include "media/audio_controls.h"
#include "media/codec/codec.h"
#include "media/resampler.h"
#include "media/ring_buffer.h"
#include "media/session/recording_slot.h"
#include "util/udp_socket.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zp::media::session {

struct ReceiveSetup {
  std::shared_ptr<util::UdpSocket> socket;
  std::shared_ptr<RecordingSlot> recording;
  std::shared_ptr<AudioControls> controls;
  std::shared_ptr<RingBuffer> echo;
  std::shared_ptr<RingBuffer> playback;
  codec::CodecId codec = codec::CodecId::Pcmu;
  std::uint8_t payload_type = 0;
  std::uint32_t media_rate_hz = 8000;
  std::uint32_t output_rate_hz = 8000;
  std::uint32_t record_rate_hz = 8000;
  std::size_t frame_samples = 160;
};

// What one datagram did; for tests and counters.
enum class Received { Dropped, Accepted };

class RtpReceiver {
 public:
  static constexpr std::size_t kBufferBytes = 2048;
  static constexpr std::uint16_t kMaxConcealed = 3;
  static constexpr std::uint16_t kMaxLateBy = 999;  // packets behind the last one

  explicit RtpReceiver(ReceiveSetup setup);

  Received on_datagram(std::span<const std::uint8_t> datagram);

  std::size_t playback_keep() const { return playback_keep_; }

 private:
  ReceiveSetup s_;
  std::unique_ptr<codec::Codec> codec_;
  Resampler to_output_;
  Resampler to_recording_;
  std::size_t playback_keep_;  // 200 ms at the output rate
  bool seen_ = false;
  std::uint32_t last_ssrc_ = 0;
  std::uint16_t last_seq_ = 0;
  std::vector<std::int16_t> resampled_;  // reused per packet
};

// Receives until aborted; packets from any sender are taken.
asio::awaitable<void> rtp_receive_task(ReceiveSetup setup);

}  // namespace zp::media::session
