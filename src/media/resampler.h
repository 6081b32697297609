// Streaming sample-rate conversion of 16-bit mono audio with a Blackman-
// windowed sinc kernel, tabulated once per resampler and interpolated
// linearly. Blocks of any length go in; the samples they complete come out.
// The output lags the input by `span` input samples (about 12 zero crossings
// of the kernel). Equal rates, or a rate of 0, pass blocks through unchanged.
#pragma once

#include <array>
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
  // Where the output at `position` reads: history [lo, lo + count).
  struct Reach {
    std::size_t lo = 0;
    std::size_t count = 0;
  };
  Reach reach(double position, double length) const;
  // The kernel's weight for history index j, seen from `position`.
  float weight(double position, std::size_t j) const;
  // The output at `position`, one weight interpolated per history sample.
  float sum_at(double position, Reach r) const;
  void keep_weights(double position, Reach r);

  // With a whole-number step every output lies at the same offset from the
  // history it reads, so all share one row of weights, and several sums
  // run side by side: each in the kernel's order, but kGroup independent
  // sums keep the adder busy where one would wait for each addition.
  static constexpr std::size_t kGroup = 8;

  std::vector<float> taps_;     // kernel every 1/256 input sample, from distance 0 outwards
  std::vector<float> history_;  // input not yet fully consumed, oldest first
  double step_ = 1.0;           // input samples per output sample
  double half_width_ = 0.0;     // in input samples
  double span_ = 0.0;           // half_width_ rounded up
  double position_ = 0.0;       // of the next output sample, as an index into history_
  bool passthrough_ = true;
  bool whole_step_ = false;
  std::vector<float> kept_;     // weights of the last output whose row was kept
  double kept_offset_ = -1.0;   // its position - lo (never negative when kept)
  std::size_t kept_count_ = 0;
};

}  // namespace zp::media
