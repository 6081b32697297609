/*
 * Measures tones in buffers of samples. One Goertzel filter underlies the amplitude functions, and
 * a helper built on it picks the strongest of some candidate frequencies. tone_runs applies that
 * helper to overlapping windows and works in milliseconds, and merge_short_runs can then smooth
 * the result; sample_runs splits at exact zeros instead and counts in samples. Nothing is kept
 * between calls.
 */
#include "signal_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

namespace zp::test {
namespace {

// Runs a two-value recursion over the samples, so one frequency costs one pass and one cosine. A
// sine of amplitude A over N samples builds up a magnitude of about A * N / 2, hence the factor 2
// / N at the end. At 0 Hz that factor doubles a constant: samples of 0.25 read as 0.5.
template <class T>
double goertzel(std::span<const T> samples, double freq_hz, double rate_hz, double scale) {
  if (samples.empty()) return 0.0;
  const double w = 2.0 * std::numbers::pi * freq_hz / rate_hz;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (const T x : samples) {
    const double s0 = static_cast<double>(x) * scale + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // Rounding can leave the power slightly below zero when the tone is absent; without the clamp
  // the square root would be NaN.
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

double strongest(std::span<const float> window, double rate_hz, const std::vector<double>& candidates_hz,
                 double threshold) {
  // Starting from the threshold means that a candidate must reach it, and 0.0 stays as the label
  // when none does. Equal amplitudes go to the later candidate. With a threshold of 0.0 even a
  // candidate that is not heard can win.
  double best = 0.0, best_amplitude = threshold;
  for (const double f : candidates_hz) {
    const double a = goertzel(window, f, rate_hz, 1.0);
    if (a >= best_amplitude) {
      best = f;
      best_amplitude = a;
    }
  }
  return best;
}

}  // namespace

double tone_amplitude(std::span<const float> samples, double freq_hz, double rate_hz) {
  return goertzel(samples, freq_hz, rate_hz, 1.0);
}

double tone_amplitude(std::span<const std::int16_t> samples, double freq_hz, double rate_hz) {
  return goertzel(samples, freq_hz, rate_hz, 1.0 / 32768.0);
}

double held_tone_amplitude(std::span<const std::int16_t> samples, double freq_hz, double rate_hz) {
  // At 8000 Hz a block is 400 samples. Input shorter than one block is measured whole, so the
  // median below has at least one value.
  const auto block = static_cast<std::size_t>(rate_hz * 0.05);
  if (block == 0 || samples.size() < block) return tone_amplitude(samples, freq_hz, rate_hz);
  std::vector<double> amplitudes;
  // A partial block at the end is left out: 1000 samples at 8000 Hz give two blocks, and the last
  // 200 are not read.
  for (std::size_t at = 0; at + block <= samples.size(); at += block) {
    amplitudes.push_back(tone_amplitude(samples.subspan(at, block), freq_hz, rate_hz));
  }
  // For an even count this is the upper of the two middle values: of 4 blocks, the third smallest.
  const auto mid = amplitudes.begin() + static_cast<std::ptrdiff_t>(amplitudes.size() / 2);
  std::nth_element(amplitudes.begin(), mid, amplitudes.end());
  return *mid;
}

double rms(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (const auto s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0;
}

double zero_crossing_hz(std::span<const std::int16_t> samples, double rate_hz) {
  if (samples.size() < 2) return 0.0;
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    // Zero counts as positive, so 5, 0, 5 has no crossing and -5, 0 has one.
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  // A cycle has two crossings, and N samples span N - 1 intervals: 100 crossings in 801 samples at
  // 8000 Hz give 50 * 8000 / 800 = 500 Hz.
  return static_cast<double>(crossings) / 2.0 * rate_hz / static_cast<double>(samples.size() - 1);
}

std::vector<float> to_float(std::span<const std::int16_t> samples) {
  std::vector<float> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) / 32768.0f;
  return out;
}

std::vector<ToneRun> tone_runs(std::span<const float> samples, double rate_hz,
                               const std::vector<double>& candidates_hz, double threshold, double window_ms,
                               double hop_ms) {
  std::vector<ToneRun> runs;
  const auto window = static_cast<std::size_t>(window_ms * rate_hz / 1000.0);
  // Kept fractional so that steps do not drift: at 11025 Hz a 1 ms hop is 11.025 samples, and the
  // hundredth step starts at sample 1102, not 1100. It must be above zero, as the loop advances by
  // nothing else.
  const double hop = hop_ms * rate_hz / 1000.0;
  if (window == 0 || samples.size() < window) return runs;
  for (double at = 0.0; static_cast<std::size_t>(at) + window <= samples.size(); at += hop) {
    const auto start = static_cast<std::size_t>(at);
    const double label = strongest(samples.subspan(start, window), rate_hz, candidates_hz, threshold);
    const double centre_ms =
        (static_cast<double>(start) + static_cast<double>(window) / 2.0) * 1000.0 / rate_hz;
    // Comparing doubles exactly works here because a label is either 0.0 or an unchanged copy of a
    // candidate.
    if (runs.empty() || runs.back().freq_hz != label) {
      // The old run is stretched to the centre where the new one begins, so that runs meet without
      // a gap.
      if (!runs.empty()) runs.back().duration_ms = centre_ms - runs.back().start_ms;
      runs.push_back({label, centre_ms, 0.0});
    }
    runs.back().duration_ms = centre_ms - runs.back().start_ms;
  }
  return runs;
}

std::vector<ToneRun> merge_short_runs(const std::vector<ToneRun>& runs, double min_ms) {
  std::vector<ToneRun> out;
  for (const auto& r : runs) {
    // A short first run is kept, having none before it to join. With min_ms 10, runs of 440 Hz for
    // 100 ms, silence for 3 ms and 440 Hz for 50 ms become one run of 153 ms.
    if (!out.empty() && (r.duration_ms < min_ms || r.freq_hz == out.back().freq_hz)) {
      out.back().duration_ms = r.start_ms + r.duration_ms - out.back().start_ms;
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::vector<SampleRun> sample_runs(std::span<const float> samples, double rate_hz,
                                   const std::vector<double>& candidates_hz) {
  std::vector<SampleRun> runs;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const bool sounding = samples[i] != 0.0f;
    // The length starts at 0 because the line below counts this sample too.
    if (runs.empty() || runs.back().sounding != sounding) runs.push_back({sounding, i, 0, 0.0});
    ++runs.back().length;
  }
  // Frequencies need a second pass, since a run's full length is known only once it has ended.
  for (auto& r : runs) {
    if (r.sounding) r.freq_hz = strongest(samples.subspan(r.start, r.length), rate_hz, candidates_hz, 0.0);
  }
  return runs;
}

std::string describe(const std::vector<ToneRun>& runs) {
  std::ostringstream out;
  for (const auto& r : runs)
    out << r.freq_hz << " Hz @" << r.start_ms << " ms for " << r.duration_ms << " ms\n";
  return out.str();
}

}  // namespace zp::test
