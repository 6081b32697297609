#include "media/resampler.h"

#include "media/sample.h"
#include "media/simd4.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zp::media {
namespace {

constexpr double kTableSteps = 256.0;  // kernel entries per input sample

double blackman_sinc(double c, double x, double half_width) {
  if (x > half_width) return 0.0;
  const double t = std::numbers::pi * c * x;
  const double sinc = std::abs(t) < 1e-9 ? 1.0 : std::sin(t) / t;
  const double a = std::numbers::pi * x / half_width;
  return c * sinc * (0.42 + 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a));
}

// floor and ceil of a non-negative index, without the library calls.
std::size_t floor_index(double x) { return static_cast<std::size_t>(x); }
std::size_t ceil_index(double x) {
  const auto t = static_cast<std::size_t>(x);
  return static_cast<double>(t) < x ? t + 1 : t;
}

// dst[i] = taps[i] + diffs[i] * f for i < n, in whole vectors: up to three
// more are written (and read), which the caller overwrites or clears.
void interpolate(float* dst, const float* taps, const float* diffs, float f, std::size_t n) {
  const simd4::F4 fv = simd4::splat(f);
  for (std::size_t i = 0; i < n; i += 4)
    simd4::store(dst + i, simd4::add(simd4::load(taps + i), simd4::mul(simd4::load(diffs + i), fv)));
}

// Four sums side by side: lane k adds h[t] * rows[k][t] for t = 0, 1, ...
// in that order, as one output's sum would.
simd4::F4 lane_sums(const float* h, const float* rows, std::size_t stride, std::size_t n) {
  const float* r0 = rows;
  const float* r1 = rows + stride;
  const float* r2 = rows + 2 * stride;
  const float* r3 = rows + 3 * stride;
  simd4::F4 sum = simd4::zero();
  std::size_t t = 0;
  for (; t + 4 <= n; t += 4) {
    simd4::F4 w0 = simd4::load(r0 + t), w1 = simd4::load(r1 + t), w2 = simd4::load(r2 + t),
              w3 = simd4::load(r3 + t);
    simd4::transpose(w0, w1, w2, w3);
    sum = simd4::add(sum, simd4::mul(simd4::splat(h[t]), w0));
    sum = simd4::add(sum, simd4::mul(simd4::splat(h[t + 1]), w1));
    sum = simd4::add(sum, simd4::mul(simd4::splat(h[t + 2]), w2));
    sum = simd4::add(sum, simd4::mul(simd4::splat(h[t + 3]), w3));
  }
  for (; t < n; ++t)
    sum = simd4::add(sum, simd4::mul(simd4::splat(h[t]), simd4::set(r0[t], r1[t], r2[t], r3[t])));
  return sum;
}

}  // namespace

Resampler::Resampler(std::uint32_t in_rate_hz, std::uint32_t out_rate_hz) {
  if (in_rate_hz == out_rate_hz || in_rate_hz == 0 || out_rate_hz == 0) return;
  passthrough_ = false;
  const double in = in_rate_hz;
  const double out = out_rate_hz;
  // Pass 92 % of the lower of the two Nyquist bands, in input samples.
  const double c = 0.92 * std::min(out / in, 1.0);
  half_width_ = 12.0 / c;
  const auto n = static_cast<std::size_t>(std::ceil(kTableSteps * half_width_)) + 2;
  taps_.resize(n);
  for (std::size_t k = 0; k < n; ++k)
    taps_[k] = static_cast<float>(blackman_sinc(c, static_cast<double>(k) / kTableSteps, half_width_));
  span_ = std::ceil(half_width_);
  history_.assign(2 * static_cast<std::size_t>(span_), 0.0f);
  position_ = span_;
  step_ = in / out;
  whole_step_ = step_ == std::floor(step_);
  if (whole_step_ && step_ >= 2.0) whole_ = static_cast<std::size_t>(step_);
  // lo..hi spans at most floor(p + W) - ceil(p - W) + 1 <= 2W + 1 samples.
  kept_.assign(2 * static_cast<std::size_t>(span_) + 2, 0.0f);
  if (!whole_step_) build_phases();
}

void Resampler::build_phases() {
  const std::size_t n = taps_.size();
  const std::size_t steps = static_cast<std::size_t>(kTableSteps);
  // One column more than the kernel needs: an output on a whole position
  // reads its samples ahead from table index 256 on (row 0, column 1).
  columns_ = (n - 2) / steps + 2;
  phases_.assign(steps * 4 * columns_ + 4, 0.0f);  // whole vectors read past the last row
  for (std::size_t r = 0; r < steps; ++r) {
    float* behind = &phases_[r * 4 * columns_];
    float* ahead = behind + 2 * columns_;
    for (std::size_t m = 0; m < columns_; ++m) {
      const std::size_t i = r + steps * m;
      if (i + 1 >= n) break;  // past the kernel: weight 0, as weight() has it
      const float tap = taps_[i];
      const float diff = taps_[i + 1] - taps_[i];
      behind[columns_ - 1 - m] = tap;
      behind[2 * columns_ - 1 - m] = diff;
      ahead[m] = tap;
      ahead[columns_ + m] = diff;
    }
  }
  // A group's reach: 2W + 1 samples for each output, and the steps between them.
  const double reach = 2.0 * span_ + 2.0 + static_cast<double>(kLanes - 1) * step_;
  row_length_ = (static_cast<std::size_t>(std::ceil(reach)) + 3) / 4 * 4 + 4;  // and whole vectors past it
  lane_rows_.assign(kLanes * row_length_, 0.0f);
}

Resampler::Reach Resampler::reach(double position, double length) const {
  const double hi = std::min(std::floor(position + half_width_), length - 1.0);
  const double lo = std::max(std::ceil(position - half_width_), 0.0);
  if (hi < lo) return {};
  return {static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo) + 1};
}

float Resampler::weight(double position, std::size_t j) const {
  const double u = kTableSteps * std::abs(position - static_cast<double>(j));
  const auto i = static_cast<std::size_t>(u);  // u >= 0: truncation is floor
  if (i + 1 >= taps_.size()) return 0.0f;
  const float frac = static_cast<float>(u - static_cast<double>(i));
  return taps_[i] + (taps_[i + 1] - taps_[i]) * frac;
}

float Resampler::sum_at(double position, Reach r) const {
  float sum = 0.0f;
  for (std::size_t j = r.lo; j < r.lo + r.count; ++j) sum += history_[j] * weight(position, j);
  return sum;
}

void Resampler::keep_weights(double position, Reach r) {
  for (std::size_t t = 0; t < r.count; ++t) kept_[t] = weight(position, r.lo + t);
  // position - lo is exact (the two are at most position apart, in
  // multiples of its last bit), and so is every position - j: an output
  // at the same offset, over as many samples, has exactly these weights.
  kept_offset_ = position - static_cast<double>(r.lo);
  kept_count_ = r.count;
}

// From a position at least W into the history (as process() keeps it) the
// reach is never clipped, and every distance |position - j| is exact: the
// samples behind lie at a + m and those ahead at b + m table steps, with a
// and b the position's offsets from its neighbours. So index and fraction
// are those weight() computes, found once per side instead of once per sample.
void Resampler::weights_into(double position, std::size_t lo, std::size_t hi, std::size_t first,
                             float* row) const {
  const std::size_t mid = floor_index(position);
  const double below = static_cast<double>(mid);
  const double a = kTableSteps * (position - below);
  const double b = kTableSteps * (below + 1.0 - position);
  const auto ia = static_cast<std::size_t>(a);
  const auto ib = static_cast<std::size_t>(b);
  const std::size_t behind = mid - lo + 1;
  const std::size_t ahead = hi - mid;
  const float* rows_a = &phases_[ia * 4 * columns_];
  interpolate(row + (lo - first), rows_a + columns_ - behind, rows_a + 2 * columns_ - behind,
              static_cast<float>(a - static_cast<double>(ia)), behind);
  const std::size_t steps = static_cast<std::size_t>(kTableSteps);
  const float* rows_b = &phases_[(ib % steps) * 4 * columns_ + 2 * columns_] + ib / steps;
  float* after = row + (mid + 1 - first);
  interpolate(after, rows_b, rows_b + columns_, static_cast<float>(b - static_cast<double>(ib)), ahead);
  for (std::size_t i = ahead; i % 4 != 0; ++i) after[i] = 0.0f;  // what the last vector wrote past hi
}

bool Resampler::lanes_step(double length, std::vector<std::int16_t>& out) {
  if (position_ < half_width_) return false;
  std::array<double, kLanes> at{};
  std::array<std::size_t, kLanes> lo{}, hi{};
  std::size_t n = 0;
  double next = position_;
  // Here reach() clips nothing: lo >= 0 as position >= W, hi < length as
  // length > position + S.
  for (; n < kLanes && length > next + span_; ++n, next += step_) {
    at[n] = next;
    lo[n] = ceil_index(next - half_width_);
    hi[n] = floor_index(next + half_width_);
  }
  if (n == 0) return false;
  const std::size_t first = lo[0];
  const std::size_t count = hi[n - 1] + 1 - first;
  const std::size_t padded = (count + 3) / 4 * 4;
  for (std::size_t k = 0; k < kLanes; ++k) {
    float* row = &lane_rows_[k * row_length_];
    // Outside an output's reach its weight is 0.
    for (std::size_t i = 0; i < padded; i += 4) simd4::store(row + i, simd4::zero());
    if (k < n) weights_into(at[k], lo[k], hi[k], first, row);
  }
  std::array<float, kLanes> sums{};
  simd4::store(sums.data(), lane_sums(history_.data() + first, lane_rows_.data(), row_length_, count));
  for (std::size_t k = 0; k < n; ++k) out.push_back(round_to_i16(sums[k]));
  position_ = next;
  return true;
}

void Resampler::whole_step_group(double length, std::vector<std::int16_t>& out) {
  // The next outputs that the kept weights fit.
  std::array<std::size_t, kGroup> lo{};
  std::size_t n = 0;
  double next = position_;
  for (; n < kGroup && length > next + span_; ++n, next += step_) {
    const Reach r = reach(next, length);
    if (r.count != kept_count_ || next - static_cast<double>(r.lo) != kept_offset_) break;
    lo[n] = r.lo;
  }
  if (n == 0) {
    const Reach r = reach(position_, length);
    if (r.count > 0) keep_weights(position_, r);  // for the outputs after it
    out.push_back(round_to_i16(sum_at(position_, r)));
    position_ += step_;
    return;
  }
  if (n == kGroup && whole_ > 0) {
    // Lane k reads history lo[0] + k * step + t at tap t: phase (lo[0] + t)
    // mod step, at (lo[0] + t) / step + k in it. Two vectors of four lanes.
    static_assert(kGroup == 8);
    simd4::F4 low = simd4::zero(), high = simd4::zero();
    std::size_t r = lo[0] % whole_;
    std::size_t q = lo[0] / whole_;
    for (std::size_t t = 0; t < kept_count_; ++t) {
      const float* h = &by_phase_[r * phase_length_ + q];
      const simd4::F4 w = simd4::splat(kept_[t]);
      low = simd4::add(low, simd4::mul(simd4::load(h), w));
      high = simd4::add(high, simd4::mul(simd4::load(h + 4), w));
      if (++r == whole_) {
        r = 0;
        ++q;
      }
    }
    std::array<float, kGroup> sum{};
    simd4::store(sum.data(), low);
    simd4::store(sum.data() + 4, high);
    for (std::size_t k = 0; k < n; ++k) out.push_back(round_to_i16(sum[k]));
  } else {
    std::array<float, kGroup> sum{};
    const float* h = history_.data();
    const float* w = kept_.data();
    for (std::size_t t = 0; t < kept_count_; ++t)
      for (std::size_t k = 0; k < n; ++k) sum[k] += h[lo[k] + t] * w[t];
    for (std::size_t k = 0; k < n; ++k) out.push_back(round_to_i16(sum[k]));
  }
  position_ = next;
}

void Resampler::split_history() {
  const std::size_t len = history_.size();
  phase_length_ = len / whole_ + 1;
  by_phase_.resize(whole_ * phase_length_);
  for (std::size_t r = 0; r < whole_; ++r) {
    float* row = &by_phase_[r * phase_length_];
    for (std::size_t j = r, q = 0; j < len; j += whole_, ++q) row[q] = history_[j];
  }
}

void Resampler::process(std::span<const std::int16_t> input, std::vector<std::int16_t>& out) {
  if (passthrough_) {
    out.insert(out.end(), input.begin(), input.end());
    return;
  }
  history_.insert(history_.end(), input.begin(), input.end());
  if (whole_ > 0) split_history();
  const std::size_t len = history_.size();
  const double length = static_cast<double>(len);
  if (const double ahead = length - position_ - span_; ahead > 0.0)
    out.reserve(out.size() + static_cast<std::size_t>(ahead / step_) + 1);
  while (length > position_ + span_) {
    if (whole_step_) {
      whole_step_group(length, out);
    } else if (!lanes_step(length, out)) {
      out.push_back(round_to_i16(sum_at(position_, reach(position_, length))));
      position_ += step_;
    }
  }
  // Forget the input no later output can reach.
  const double consumed = std::max(std::floor(position_ - half_width_), 0.0);
  const auto m = std::min(len, static_cast<std::size_t>(consumed));
  if (m > 0) {
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(m));
    position_ -= static_cast<double>(m);
  }
}

}  // namespace zp::media
