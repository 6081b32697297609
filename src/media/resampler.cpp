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
}

void Resampler::process(std::span<const std::int16_t> input, std::vector<std::int16_t>& out) {
  if (passthrough_) {
    out.insert(out.end(), input.begin(), input.end());
    return;
  }
  history_.insert(history_.end(), input.begin(), input.end());
  const std::size_t len = history_.size();
  const double length = static_cast<double>(len);
  const std::size_t tap_count = taps_.size();
  if (const double ahead = length - position_ - span_; ahead > 0.0)
    out.reserve(out.size() + static_cast<std::size_t>(ahead / step_) + 1);
  while (length > position_ + span_) {
    const double hi_pos = std::min(std::floor(position_ + half_width_), length - 1.0);
    const double lo_pos = std::max(std::ceil(position_ - half_width_), 0.0);
    float sum = 0.0f;
    if (hi_pos >= lo_pos) {
      const auto lo = static_cast<std::size_t>(lo_pos);
      const auto hi = static_cast<std::size_t>(hi_pos);
      for (std::size_t j = lo; j <= hi; ++j) {
        const double u = kTableSteps * std::abs(position_ - static_cast<double>(j));
        const auto i = static_cast<std::size_t>(u);  // u >= 0: truncation is floor
        float weight = 0.0f;
        if (i + 1 < tap_count) {
          const float frac = static_cast<float>(u - static_cast<double>(i));
          weight = taps_[i] + (taps_[i + 1] - taps_[i]) * frac;
        }
        sum += history_[j] * weight;
      }
    }
    out.push_back(float_to_i16(std::round(sum)));
    position_ += step_;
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
