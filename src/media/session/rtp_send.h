// The outgoing RTP stream of a call. Every 20 ms: one frame of microphone
// audio from the capture ring, brought to the codec's rate, muted or held,
// gained and metered, cleaned by the voice processor, with an in-band DTMF
// tone mixed in while one plays; it feeds the recording and goes out as a
// voice packet, unless a telephone event replaces it or voice detection
// withholds it.
#pragma once

#include "media/audio_controls.h"
#include "media/codec/codec.h"
#include "media/dsp/dsp.h"
#include "media/media_params.h"
#include "media/resampler.h"
#include "media/ring_buffer.h"
#include "media/sample_fifo.h"
#include "media/session/dtmf_tone.h"
#include "media/session/media_log.h"
#include "media/session/recording_slot.h"
#include "media/session/rtp_header.h"
#include "util/channel.h"
#include "util/guarded.h"
#include "util/udp_socket.h"

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zp::media::session {

using RemoteCell = util::Guarded<asio::ip::udp::endpoint>;

struct SendSetup {
  std::shared_ptr<RingBuffer> capture;
  std::shared_ptr<RingBuffer> echo;
  std::shared_ptr<std::atomic<bool>> muted;
  std::shared_ptr<std::atomic<bool>> held;  // our own hold: the microphone stays home
  std::shared_ptr<AudioControls> controls;
  util::AsyncReceiver<char> digits;
  util::AsyncReceiver<std::uint8_t> events;
  std::shared_ptr<RecordingSlot> recording;
  std::shared_ptr<RemoteCell> remote;
  std::shared_ptr<util::UdpSocket> socket;
  MediaLog log;
  std::string remote_user;
  std::filesystem::path record_folder;
  std::uint32_t input_rate_hz = 8000;
  std::uint32_t media_rate_hz = 8000;
  std::uint32_t record_rate_hz = 8000;
  std::size_t frame_samples = 160;
  codec::CodecId codec = codec::CodecId::Pcmu;
  std::uint8_t payload_type = 0;
  std::optional<TelephoneEvent> telephone_event;
  dsp::DspOptions dsp;
};

// One tick's work, without the timer, so that it can be driven step by step.
class RtpSender {
 public:
  static constexpr std::size_t kScratchSamples = 4096;
  static constexpr std::size_t kMaxQueuedFrames = 4;
  static constexpr std::size_t kKeptFrames = 2;
  static constexpr std::uint32_t kEventPackets = 8;  // before the end packets
  static constexpr std::uint8_t kEndPackets = 3;

  explicit RtpSender(SendSetup setup);

  void tick();

  // Samples waiting in the frame queue after the last tick's frame.
  std::size_t queued_samples() const { return queue_.size(); }

 private:
  struct Event {
    std::uint32_t start_timestamp = 0;
    std::uint16_t packets = 0;
    std::uint8_t code = 0;
    std::uint8_t end_packets = 0;
  };

  void capture();
  std::optional<std::array<std::uint8_t, kEventPacketBytes>> event_step();
  void send(std::span<const std::uint8_t> packet, const asio::ip::udp::endpoint& to);
  void advance();

  SendSetup s_;
  std::uint16_t seq_;
  std::uint32_t timestamp_;
  std::uint32_t ssrc_;
  std::unique_ptr<codec::Codec> codec_;
  dsp::Dsp dsp_;
  std::vector<std::int16_t> scratch_;
  DtmfTone tone_;
  bool mark_after_silence_ = false;
  bool mark_first_ = true;
  Resampler to_media_;
  Resampler to_recording_;
  SampleFifo queue_;                  // at the media rate
  std::vector<std::int16_t> resampled_;  // reused per block
  std::vector<std::int16_t> frame_;
  std::uint32_t ts_step_;
  std::uint16_t duration_step_;
  std::optional<Event> event_;
};

// Ticks every 20 ms (the first at once; late ticks catch up back to back)
// until aborted.
asio::awaitable<void> rtp_send_task(SendSetup setup);

}  // namespace zp::media::session
