// The resampler beside speexdsp's (quality 3 and 5), and the voice processor
// with echo cancellation and noise suppression on. Each resampler reports
// the signal-to-noise ratio of a 1 kHz tone through it (sine fitted in
// amplitude and phase, so the two libraries' delays do not matter); ours
// also against the ideal sine at its known delay (snr_fixed_db).
#include "media/dsp/dsp.h"
#include "media/resampler.h"

#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace {

using zp::media::Resampler;
using zp::media::dsp::Dsp;
using zp::media::dsp::DspOptions;

constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 29000.0;

std::vector<std::int16_t> tone(std::uint32_t rate_hz, double seconds) {
  std::vector<std::int16_t> x(static_cast<std::size_t>(rate_hz * seconds));
  for (std::size_t n = 0; n < x.size(); ++n)
    x[n] = static_cast<std::int16_t>(std::lround(
        kAmplitude * std::sin(2 * std::numbers::pi * kToneHz * static_cast<double>(n) / rate_hz)));
  return x;
}

// Signal to residual after a least-squares fit of a 1 kHz sine, over the
// output from `from` on.
double fitted_snr_db(std::span<const std::int16_t> y, std::uint32_t rate_hz, std::size_t from) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  auto basis = [&](std::size_t k, double& s, double& c) {
    const double w = 2 * std::numbers::pi * kToneHz * static_cast<double>(k) / rate_hz;
    s = std::sin(w);
    c = std::cos(w);
  };
  for (std::size_t k = from; k < y.size(); ++k) {
    double s, c;
    basis(k, s, c);
    ss += s * s, cc += c * c, sc += s * c, ys += y[k] * s, yc += y[k] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double signal = 0, residual = 0;
  for (std::size_t k = from; k < y.size(); ++k) {
    double s, c;
    basis(k, s, c);
    const double m = a * s + b * c;
    signal += m * m;
    residual += (y[k] - m) * (y[k] - m);
  }
  return 10 * std::log10(signal / residual);
}

// Feeds `input` in 20 ms blocks through `process(block, out)`.
template <typename Process>
std::vector<std::int16_t> run_blocks(std::uint32_t in_hz, std::span<const std::int16_t> input,
                                     Process process) {
  std::vector<std::int16_t> out;
  const std::size_t block = in_hz / 50;
  for (std::size_t at = 0; at + block <= input.size(); at += block) process(input.subspan(at, block), out);
  return out;
}

struct Speex {
  SpeexResamplerState* state;
  Speex(std::uint32_t in_hz, std::uint32_t out_hz, int quality) {
    int err = 0;
    state = speex_resampler_init(1, in_hz, out_hz, quality, &err);
  }
  ~Speex() { speex_resampler_destroy(state); }
  Speex(const Speex&) = delete;
  Speex& operator=(const Speex&) = delete;
  void process(std::span<const std::int16_t> in, std::vector<std::int16_t>& out) {
    const std::size_t at = out.size();
    out.resize(at + in.size() * 8 + 64);
    auto in_len = static_cast<spx_uint32_t>(in.size());
    auto out_len = static_cast<spx_uint32_t>(out.size() - at);
    speex_resampler_process_int(state, 0, in.data(), &in_len, out.data() + at, &out_len);
    out.resize(at + out_len);
  }
};

void BM_Resampler(benchmark::State& state) {
  const auto in_hz = static_cast<std::uint32_t>(state.range(0));
  const auto out_hz = static_cast<std::uint32_t>(state.range(1));
  const auto signal = tone(in_hz, 2.0);
  {
    Resampler r(in_hz, out_hz);
    const auto out = run_blocks(in_hz, signal, [&](auto block, auto& o) { r.process(block, o); });
    const std::size_t from = out_hz / 4;
    state.counters["snr_db"] = fitted_snr_db(out, out_hz, from);
    double sig = 0, noise = 0;
    for (std::size_t k = from; k < out.size(); ++k) {
      const double t = (static_cast<double>(k) * in_hz / out_hz - static_cast<double>(r.span())) / in_hz;
      const double ideal = kAmplitude * std::sin(2 * std::numbers::pi * kToneHz * t);
      sig += ideal * ideal;
      noise += (out[k] - ideal) * (out[k] - ideal);
    }
    state.counters["snr_fixed_db"] = 10 * std::log10(sig / noise);
  }
  Resampler r(in_hz, out_hz);
  const std::size_t block = in_hz / 50;
  std::vector<std::int16_t> out;
  std::size_t at = 0;
  for (auto _ : state) {
    out.clear();
    r.process(std::span(signal).subspan(at, block), out);
    benchmark::DoNotOptimize(out.data());
    at = at + 2 * block <= signal.size() ? at + block : 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block));
  state.SetLabel("20 ms block");
}

void BM_Speex(benchmark::State& state) {
  const auto in_hz = static_cast<std::uint32_t>(state.range(0));
  const auto out_hz = static_cast<std::uint32_t>(state.range(1));
  const auto quality = static_cast<int>(state.range(2));
  const auto signal = tone(in_hz, 2.0);
  {
    Speex s(in_hz, out_hz, quality);
    const auto out = run_blocks(in_hz, signal, [&](auto block, auto& o) { s.process(block, o); });
    state.counters["snr_db"] = fitted_snr_db(out, out_hz, out_hz / 4);
  }
  Speex s(in_hz, out_hz, quality);
  const std::size_t block = in_hz / 50;
  std::vector<std::int16_t> out;
  out.reserve(block * 8 + 64);
  std::size_t at = 0;
  for (auto _ : state) {
    out.clear();
    s.process(std::span(signal).subspan(at, block), out);
    benchmark::DoNotOptimize(out.data());
    at = at + 2 * block <= signal.size() ? at + block : 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block));
  state.SetLabel("20 ms block");
}

// One 10 ms frame of far end and one of microphone (the far end's echo)
// per iteration, echo cancellation and noise suppression on.
void BM_VoiceProcessor(benchmark::State& state) {
  const auto rate_hz = static_cast<std::uint32_t>(state.range(0));
  const std::size_t chunk = rate_hz / 100;
  // Noise bursts as far end; the microphone hears them 60 ms later at -6 dB.
  std::mt19937 rng(1);
  std::vector<std::int16_t> far(rate_hz * 4);
  for (std::size_t n = 0; n < far.size(); ++n)
    far[n] = (n / (rate_hz / 5)) % 2 ? 0 : static_cast<std::int16_t>(static_cast<int>(rng() % 8001) - 4000);
  const std::size_t delay = rate_hz * 60 / 1000;
  std::vector<std::int16_t> mic(far.size());
  for (std::size_t n = delay; n < far.size(); ++n) mic[n] = static_cast<std::int16_t>(far[n - delay] / 2);

  Dsp dsp(rate_hz, DspOptions{true, true, false, false});
  std::vector<std::int16_t> frame(chunk);
  std::size_t at = 0;
  for (auto _ : state) {
    dsp.push_far_end(std::span(far).subspan(at, chunk));
    std::copy_n(mic.begin() + static_cast<std::ptrdiff_t>(at), chunk, frame.begin());
    benchmark::DoNotOptimize(dsp.process(frame));
    at = at + 2 * chunk <= far.size() ? at + chunk : 0;
  }
  state.SetLabel("10 ms frame");
}

// The pairs of a call on a 48 kHz sound server (capture to the media rate,
// the media rate to playback and to the recording rate), and from 44.1 kHz.
constexpr std::int64_t kPairs[][2] = {{48000, 8000}, {8000, 48000}, {48000, 16000}, {16000, 48000}, {44100, 16000}};

void ours(benchmark::internal::Benchmark* b) {
  for (const auto& p : kPairs) b->Args({p[0], p[1]});
}

void speex(benchmark::internal::Benchmark* b) {
  for (const std::int64_t quality : {3, 5})
    for (const auto& p : kPairs) b->Args({p[0], p[1], quality});
}

}  // namespace

BENCHMARK(BM_Resampler)->Apply(ours);
BENCHMARK(BM_Speex)->Apply(speex);
BENCHMARK(BM_VoiceProcessor)->Arg(8000)->Arg(16000)->Arg(48000);
