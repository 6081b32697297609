// Streaming sample-rate conversion of 16-bit mono audio with a Blackman-
// windowed sinc kernel, tabulated once per resampler and interpolated
// linearly. Blocks of any length go in; the samples they complete come out.
// The output lags the input by `span` input samples (about 12 zero crossings
// of the kernel). Equal rates, or a rate of 0, pass blocks through unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zp::media {

class Resampler {
 public:
  Resampler(std::uint32_t in_rate_hz, std::uint32_t out_rate_hz);

  // Appends the output samples completed by `input` to `out` (never clears it).
  void process(std::span<const std::int16_t> input, std::vector<std::int16_t>& out);

  bool passthrough() const { return passthrough_; }
  // Kernel half width and the whole number of input samples the output lags by.
  double half_width() const { return half_width_; }
  std::size_t span() const { return static_cast<std::size_t>(span_); }
  std::size_t tap_count() const { return taps_.size(); }

 private:
  std::vector<float> taps_;     // kernel every 1/256 input sample, from distance 0 outwards
  std::vector<float> history_;  // input not yet fully consumed, oldest first
  double step_ = 1.0;           // input samples per output sample
  double half_width_ = 0.0;     // in input samples
  double span_ = 0.0;           // half_width_ rounded up
  double position_ = 0.0;       // of the next output sample, as an index into history_
  bool passthrough_ = true;
};

}  // namespace zp::media
