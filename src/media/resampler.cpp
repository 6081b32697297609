#include "media/resampler.h"

#include "media/sample.h"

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
  // lo..hi spans at most floor(p + W) - ceil(p - W) + 1 <= 2W + 1 samples.
  kept_.assign(2 * static_cast<std::size_t>(span_) + 2, 0.0f);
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

void Resampler::process(std::span<const std::int16_t> input, std::vector<std::int16_t>& out) {
  if (passthrough_) {
    out.insert(out.end(), input.begin(), input.end());
    return;
  }
  history_.insert(history_.end(), input.begin(), input.end());
  const std::size_t len = history_.size();
  const double length = static_cast<double>(len);
  if (const double ahead = length - position_ - span_; ahead > 0.0)
    out.reserve(out.size() + static_cast<std::size_t>(ahead / step_) + 1);
  while (length > position_ + span_) {
    // The next outputs that the kept weights fit.
    std::array<std::size_t, kGroup> lo{};
    std::size_t n = 0;
    double next = position_;
    if (whole_step_) {
      for (; n < kGroup && length > next + span_; ++n, next += step_) {
        const Reach r = reach(next, length);
        if (r.count != kept_count_ || next - static_cast<double>(r.lo) != kept_offset_) break;
        lo[n] = r.lo;
      }
    }
    if (n == 0) {
      const Reach r = reach(position_, length);
      if (whole_step_ && r.count > 0) keep_weights(position_, r);  // for the outputs after it
      out.push_back(float_to_i16(std::round(sum_at(position_, r))));
      position_ += step_;
      continue;
    }
    std::array<float, kGroup> sum{};
    const float* h = history_.data();
    const float* w = kept_.data();
    for (std::size_t t = 0; t < kept_count_; ++t)
      for (std::size_t k = 0; k < n; ++k) sum[k] += h[lo[k] + t] * w[t];
    for (std::size_t k = 0; k < n; ++k) out.push_back(float_to_i16(std::round(sum[k])));
    position_ = next;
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
