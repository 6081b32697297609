// Measuring audio in tests: tone amplitude at a frequency (Goertzel),
// level, zero-crossing frequency, and the cadence of a tone sequence as runs
// of "which frequency sounds" over time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zp::test {

// The amplitude of the component at `freq_hz` (a full-scale sine of
// amplitude A gives about A; samples taken as /32768 for 16-bit input).
double tone_amplitude(std::span<const float> samples, double freq_hz, double rate_hz);
double tone_amplitude(std::span<const std::int16_t> samples, double freq_hz, double rate_hz);

// The median of that amplitude over 50 ms blocks. A tone that went through
// a live stream can skip or repeat a block on a loaded machine; the phase
// jump makes a whole-window measure read it much quieter than it sounds.
double held_tone_amplitude(std::span<const std::int16_t> samples, double freq_hz, double rate_hz);

double rms(std::span<const std::int16_t> samples);  // 1.0 = full scale
// Sign changes per second / 2.
double zero_crossing_hz(std::span<const std::int16_t> samples, double rate_hz);

std::vector<float> to_float(std::span<const std::int16_t> samples);

struct ToneRun {
  double freq_hz = 0.0;  // 0: none of the candidates sounds
  double start_ms = 0.0;
  double duration_ms = 0.0;
};

// Slides a `window_ms` window in steps of `hop_ms` and labels each position
// with the strongest candidate frequency whose amplitude reaches
// `threshold`, or silence; consecutive equal labels form one run. Times are
// window centres, so with a tone's 5 ms linear fades at both ends a sounding
// segment measures its length minus 5 ms and a gap its length plus 5 ms.
std::vector<ToneRun> tone_runs(std::span<const float> samples, double rate_hz,
                               const std::vector<double>& candidates_hz, double threshold,
                               double window_ms = 10.0, double hop_ms = 1.0);

// Bridges dropouts and blips shorter than `min_ms` (a stream that stalled
// for a moment): each is added to the run before it, and runs that then meet
// with the same frequency become one.
std::vector<ToneRun> merge_short_runs(const std::vector<ToneRun>& runs, double min_ms);

// Runs of exact zeros and of non-zero samples, in samples: what a synthesiser
// writes, measured exactly. `freq_hz` is the strongest candidate over the run.
struct SampleRun {
  bool sounding = false;
  std::size_t start = 0;
  std::size_t length = 0;
  double freq_hz = 0.0;
};
std::vector<SampleRun> sample_runs(std::span<const float> samples, double rate_hz,
                                   const std::vector<double>& candidates_hz);

std::string describe(const std::vector<ToneRun>& runs);

}  // namespace zp::test
