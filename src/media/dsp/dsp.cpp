#include "media/dsp/dsp.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>

namespace zp::media::dsp {

struct Dsp::Processor {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  std::uint32_t rate_hz = 0;
  // AudioFrame is several kilobytes; both live here so no frame allocates.
  webrtc::AudioFrame render;
  webrtc::AudioFrame capture;
};

namespace {

void shape(webrtc::AudioFrame& frame, std::uint32_t rate_hz, std::size_t chunk) {
  frame.sample_rate_hz_ = static_cast<int>(rate_hz);
  frame.num_channels_ = 1;
  frame.samples_per_channel_ = chunk;
}

std::unique_ptr<webrtc::AudioProcessing> make_apm(std::uint32_t rate_hz, const DspOptions& options) {
  webrtc::Config config;
  // The delay between the echo ring and the microphone is not known and
  // drifts with the devices: let the canceller find it, with a long filter.
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  if (!apm) return nullptr;
  // Without explicit formats the module assumes 16 kHz until the first
  // capture frame and refuses far-end frames at any other rate.
  const webrtc::StreamConfig mono(static_cast<int>(rate_hz), 1);
  webrtc::ProcessingConfig streams{{mono, mono, mono, mono}};
  apm->Initialize(streams);
  apm->echo_cancellation()->Enable(options.echo_cancel);
  // This module version's noise suppressor always analyses the microphone
  // signal ahead of the echo canceller; there is no linear-output choice.
  apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kLow);
  apm->noise_suppression()->Enable(options.noise_suppress);
  apm->set_stream_delay_ms(Dsp::kStreamDelayMs);
  return apm;
}

}  // namespace

Dsp::Dsp(std::uint32_t rate_hz, DspOptions options)
    : chunk_(rate_hz / 100),
      far_end_(kFarEndPieces * chunk_),
      auto_gain_on_(options.auto_gain),
      vad_on_(options.vad) {
  // A chunk of 0 (a rate below 100 Hz) could not be cut into pieces.
  if ((options.echo_cancel || options.noise_suppress) && chunk_ > 0 &&
      chunk_ <= webrtc::AudioFrame::kMaxDataSizeSamples) {
    auto apm = make_apm(rate_hz, options);
    if (apm) {
      processor_ = std::make_unique<Processor>();
      processor_->apm = std::move(apm);
      processor_->rate_hz = rate_hz;
      shape(processor_->render, rate_hz, chunk_);
      shape(processor_->capture, rate_hz, chunk_);
    }
  }
}

Dsp::~Dsp() = default;
Dsp::Dsp(Dsp&&) noexcept = default;
Dsp& Dsp::operator=(Dsp&&) noexcept = default;

void Dsp::push_far_end(std::span<const std::int16_t> samples) {
  if (processor_) far_end_.push(samples);
}

bool Dsp::process(std::span<std::int16_t> frame) {
  if (processor_) cancel_echo(frame);
  if (auto_gain_on_) auto_gain_.process(frame);
  if (!vad_on_) return true;
  return vad_.process(frame);
}

void Dsp::cancel_echo(std::span<std::int16_t> frame) {
  webrtc::AudioProcessing& apm = *processor_->apm;
  webrtc::AudioFrame& render = processor_->render;
  webrtc::AudioFrame& capture = processor_->capture;
  const std::uint32_t rate_hz = processor_->rate_hz;
  // A last piece shorter than 10 ms is left as it is.
  for (std::size_t at = 0; at + chunk_ <= frame.size(); at += chunk_) {
    const std::span<std::int16_t> piece = frame.subspan(at, chunk_);

    const std::span<std::int16_t> far(render.data_, chunk_);
    const std::size_t got = far_end_.pop(far);
    std::fill(far.begin() + static_cast<std::ptrdiff_t>(got), far.end(), std::int16_t{0});
    shape(render, rate_hz, chunk_);
    apm.ProcessReverseStream(&render);  // a refused frame only skips this step

    apm.set_stream_delay_ms(kStreamDelayMs);
    shape(capture, rate_hz, chunk_);
    std::copy(piece.begin(), piece.end(), capture.data_);
    if (apm.ProcessStream(&capture) == webrtc::AudioProcessing::kNoError)
      std::copy_n(capture.data_, chunk_, piece.begin());
  }
}

}  // namespace zp::media::dsp
