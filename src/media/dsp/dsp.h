// The voice processor of a call's send path: echo cancellation and noise
// suppression by the WebRTC audio-processing module, then the program's own
// gain control and voice detection. Works on the send task's 20 ms frames at
// the media rate; the module sees them as 10 ms pieces. Owned by one send
// task, never shared.
#pragma once

#include "media/dsp/auto_gain.h"
#include "media/dsp/dsp_options.h"
#include "media/dsp/voice_detector.h"
#include "media/sample_fifo.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zp::media::dsp {

class Dsp {
 public:
  // The stream delay the echo canceller is told; its delay-agnostic mode
  // finds the actual one.
  static constexpr int kStreamDelayMs = 60;
  // How much far end is kept waiting for the microphone, in 10 ms pieces.
  static constexpr std::size_t kFarEndPieces = 50;

  Dsp(std::uint32_t rate_hz, DspOptions options);
  ~Dsp();
  Dsp(Dsp&&) noexcept;
  Dsp& operator=(Dsp&&) noexcept;

  // Queues samples the call is playing, the echo canceller's reference.
  // Ignored when neither echo cancellation nor noise suppression is on.
  void push_far_end(std::span<const std::int16_t> samples);

  // Processes a frame in place; returns whether it holds voice (always true
  // when voice detection is off).
  bool process(std::span<std::int16_t> frame);

  bool has_processor() const { return processor_ != nullptr; }
  std::size_t chunk() const { return chunk_; }
  std::size_t far_end_size() const { return far_end_.size(); }
  float gain() const { return auto_gain_.gain(); }

 private:
  struct Processor;  // the audio-processing module and its two frame buffers

  void cancel_echo(std::span<std::int16_t> frame);

  std::unique_ptr<Processor> processor_;
  std::size_t chunk_;   // samples per 10 ms
  SampleFifo far_end_;  // reserved for kFarEndPieces * chunk_
  bool auto_gain_on_;
  AutoGain auto_gain_;
  bool vad_on_;
  VoiceDetector vad_;
};

}  // namespace zp::media::dsp
