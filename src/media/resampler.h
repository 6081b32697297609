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

  // Outputs computed side by side, each in its own lane with its own
  // weights and its own sum in the kernel's order, so that every sample is
  // the one the one-at-a-time conversion gives.
  static constexpr std::size_t kLanes = 4;
  // With a whole-number step every output lies at the same offset from the
  // history it reads, so all share one row of weights (kept_), and the
  // samples a group of outputs reads at one tap are a step apart.
  static constexpr std::size_t kGroup = 8;

  // Up to kLanes outputs from position_ on, each with its own row of
  // weights; false when none can be made that way.
  bool lanes_step(double length, std::vector<std::int16_t>& out);
  void whole_step_group(double length, std::vector<std::int16_t>& out);
  // The history split by phase for whole steps: the samples the outputs
  // of a group read at one tap lie side by side.
  void split_history();
  // The weights of the output at `position` for history [lo, hi], written
  // to `row` from index lo - first on.
  void weights_into(double position, std::size_t lo, std::size_t hi, std::size_t first, float* row) const;
  void build_phases();

  std::vector<float> taps_;     // kernel every 1/256 input sample, from distance 0 outwards
  std::vector<float> history_;  // input not yet fully consumed, oldest first
  double step_ = 1.0;           // input samples per output sample
  double half_width_ = 0.0;     // in input samples
  double span_ = 0.0;           // half_width_ rounded up
  double position_ = 0.0;       // of the next output sample, as an index into history_
  bool passthrough_ = true;
  bool whole_step_ = false;
  std::size_t whole_ = 0;       // step_ when a whole number of at least 2, else 0
  std::vector<float> by_phase_; // history_[q * whole_ + r] at r * phase_length_ + q
  std::size_t phase_length_ = 0;
  std::vector<float> kept_;     // weights of the last output whose row was kept
  double kept_offset_ = -1.0;   // its position - lo (never negative when kept)
  std::size_t kept_count_ = 0;

  // The kernel by phase: for table index r + 256 m, row r holds the tap
  // and its difference to the next one at column m, once in increasing m
  // (samples ahead of the output) and once in decreasing m (behind it), so
  // that the weights of one output are read in history order either side.
  std::vector<float> phases_;
  std::size_t columns_ = 0;      // m per row, with zeros past the kernel's end
  std::vector<float> lane_rows_; // kLanes rows of weights, the current group's
  std::size_t row_length_ = 0;
};

}  // namespace zp::media
