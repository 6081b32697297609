// A deterministic speech-like test signal: syllables of voiced sound (pitch
// pulses through two formant resonators) or unvoiced sound (noise), with
// pauses between them, peaking at 3000 to 9000.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace zp::test {

inline std::vector<std::int16_t> speech_like(std::uint32_t rate_hz, double seconds, std::uint32_t seed) {
  std::mt19937 rng(seed);
  // Each call takes one number from rng, so the order of the calls is part of the signal: one more
  // draw shifts all later ones.
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (rng() / 4294967296.0); };
  // A two-pole filter that rings near freq_hz. tune replaces only the coefficients; y1 and y2
  // carry over, so a syllable starts on what is left of the previous ringing.
  struct Resonator {
    double a1 = 0, a2 = 0, y1 = 0, y2 = 0;
    void tune(double freq_hz, double bandwidth_hz, double rate) {
      // The pole radius, below 1 for a positive bandwidth, so the ringing dies away: 80 Hz at a
      // rate of 8000 gives about 0.969.
      const double r = std::exp(-std::numbers::pi * bandwidth_hz / rate);
      a1 = 2 * r * std::cos(2 * std::numbers::pi * freq_hz / rate);
      a2 = -r * r;
    }
    double step(double x) {
      const double y = x + a1 * y1 + a2 * y2;
      y2 = y1;
      y1 = y;
      return y;
    }
  };
  const double rate = rate_hz;
  std::vector<std::int16_t> out(static_cast<std::size_t>(rate * seconds));
  Resonator formant1, formant2;
  std::size_t n = 0;
  while (n < out.size()) {
    const auto length = static_cast<std::size_t>(rate * uniform(0.12, 0.42));
    const auto pause = static_cast<std::size_t>(rate * uniform(0.05, 0.25));
    const bool voiced = uniform(0, 1) < 0.7;
    const double peak = uniform(3000, 9000);
    const double pitch_from = uniform(90, 220);
    const double pitch_to = pitch_from * uniform(0.8, 1.25);
    formant1.tune(uniform(300, 900), 80, rate);
    formant2.tune(uniform(900, 2500), 120, rate);
    std::vector<double> raw(length);
    double phase = 0;
    for (std::size_t i = 0; i < length; ++i) {
      double x = 0;
      if (voiced) {
        // phase counts pitch periods: 100 Hz at a rate of 8000 adds 0.0125 per sample, one pulse
        // every 80. Taking 1 away instead of clearing it keeps the remainder, so the pitch does
        // not drift.
        phase += (pitch_from + (pitch_to - pitch_from) * static_cast<double>(i) / length) / rate;
        if (phase >= 1) {
          phase -= 1;
          x = 1;
        }
        x += 0.02 * uniform(-1, 1);
      } else {
        x = uniform(-1, 1);
      }
      raw[i] = formant1.step(x) + 0.5 * formant2.step(x);
    }
    // The floor keeps the scaling below from dividing by zero when a syllable is all zeros.
    double top = 1e-9;
    for (const double v : raw) top = std::max(top, std::abs(v));
    // raw / top lies within -1 to 1 and the envelope does not exceed 1, so no sample passes peak
    // and the cast cannot overflow. The check on n cuts the last syllable at the requested length.
    for (std::size_t i = 0; i < length && n < out.size(); ++i, ++n) {
      const double envelope = std::sin(std::numbers::pi * static_cast<double>(i) / length);
      out[n] = static_cast<std::int16_t>(std::lround(peak * envelope * raw[i] / top));
    }
    for (std::size_t i = 0; i < pause && n < out.size(); ++i, ++n) out[n] = 0;
  }
  return out;
}

}  // namespace zp::test
