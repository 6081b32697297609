// Per-frame cost of each codec, beside spandsp's G.711 and G.722 where it
// has them. One iteration codes one 20 ms frame; frames follow each other
// through a second of speech-like audio so the adaptive states keep moving.
#include "media/codec/g711.h"
#include "media/codec/g722.h"
#include "media/codec/opus.h"
#include "media/sample.h"

#include <benchmark/benchmark.h>
#include <spandsp.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace {

using namespace zp::media;

// A voiced buzz (harmonics of a gliding pitch) under a syllable-rate envelope,
// with some breath noise: close enough to speech for adaptive coders.
std::vector<std::int16_t> speechlike(std::uint32_t rate_hz) {
  std::vector<std::int16_t> out(rate_hz);
  // The default seed is replaced by a fixed one, so with the same standard library every run codes
  // the same samples and timings can be compared between runs.
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0, 300);
  double phase = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate_hz;
    const double pitch_hz = 120 + 30 * std::sin(2 * std::numbers::pi * 0.7 * t);
    // The phase is summed step by step because the pitch glides between 90 and 150 Hz. Multiplying
    // the current pitch by t would bend the frequency further as t grows.
    phase += 2 * std::numbers::pi * pitch_hz / rate_hz;
    double v = 0;
    // Harmonics stop below half the sample rate, since higher ones would alias. This only bites at
    // 8 kHz: at 150 Hz the last is h = 26 (3900 Hz), while at 16 and 48 kHz the limit of 30 comes
    // first.
    for (int h = 1; h * pitch_hz < rate_hz / 2.0 && h <= 30; ++h) v += std::sin(h * phase) / h;
    const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
    // The harmonic sum stays under 1.86, so the voiced part peaks below about 11200 and leaves the
    // noise ample room within 16 bits.
    out[i] = float_to_i16(std::round(6000 * envelope * v + noise(gen)));
  }
  return out;
}

// The first call, whatever its rate, generates all three signals. They then live until the process
// exits, which keeps the spans handed out by frame() valid. Any rate other than 8000 or 16000 gets
// the 48 kHz signal.
const std::vector<std::int16_t>& audio(std::uint32_t rate_hz) {
  static const std::vector<std::int16_t> a8 = speechlike(8000);
  static const std::vector<std::int16_t> a16 = speechlike(16000);
  static const std::vector<std::int16_t> a48 = speechlike(48000);
  return rate_hz == 8000 ? a8 : rate_hz == 16000 ? a16 : a48;
}

// Frame k of the second of audio, wrapping around.
std::span<const std::int16_t> frame(std::uint32_t rate_hz, std::size_t k) {
  const std::size_t n = rate_hz / 50;
  // At 8 kHz n is 160, so k = 53 wraps to frame 3, samples 480 to 639.
  return std::span(audio(rate_hz)).subspan((k % 50) * n, n);
}

// Packet k holds frame k, coded in order by one codec object, so its state carries over from
// packet to packet. The decode benchmarks call this before their loop, which keeps encoding out of
// the measured time.
std::vector<std::vector<std::uint8_t>> encoded_second(codec::Codec& c, std::uint32_t rate_hz) {
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::size_t k = 0; k < 50; ++k) packets.push_back(c.encode(frame(rate_hz, k)));
  return packets;
}

void ours_g711_encode(benchmark::State& state) {
  codec::G711 c(state.range(0) != 0);
  // This call also generates the audio before timing starts.
  c.encode(frame(8000, 0));  // the table is built once per process
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.encode(frame(8000, k++)));
}
void ours_g711_decode(benchmark::State& state) {
  codec::G711 c(state.range(0) != 0);
  const auto packets = encoded_second(c, 8000);
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.decode(packets[k++ % 50]));
}
void spandsp_g711_encode(benchmark::State& state) {
  // Given a null state, spandsp allocates one, which g711_free must release after the loop.
  g711_state_t* s = g711_init(nullptr, state.range(0) != 0 ? G711_ALAW : G711_ULAW);
  std::size_t k = 0;
  for (auto _ : state) {
    const auto in = frame(8000, k++);
    // Allocated inside the timed loop, so each iteration pays for the buffer as well as the
    // coding. G.711 gives one byte per sample.
    std::vector<std::uint8_t> out(in.size());
    g711_encode(s, out.data(), in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out);
  }
  g711_free(s);
}
void spandsp_g711_decode(benchmark::State& state) {
  const bool alaw = state.range(0) != 0;
  codec::G711 c(alaw);
  // The packets come from our encoder, so both decoders work on the same input; the law must match
  // the one given to g711_init.
  const auto packets = encoded_second(c, 8000);
  g711_state_t* s = g711_init(nullptr, alaw ? G711_ALAW : G711_ULAW);
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& in = packets[k++ % 50];
    std::vector<std::int16_t> out(in.size());
    g711_decode(s, out.data(), in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out);
  }
  g711_free(s);
}

void ours_g722_encode(benchmark::State& state) {
  codec::G722 c;
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.encode(frame(16000, k++)));
}
void ours_g722_decode(benchmark::State& state) {
  codec::G722 c;
  const auto packets = encoded_second(c, 16000);
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.decode(packets[k++ % 50]));
}
void spandsp_g722_encode(benchmark::State& state) {
  g722_encode_state_t* s = g722_encode_init(nullptr, 64000, 0);
  std::size_t k = 0;
  for (auto _ : state) {
    const auto in = frame(16000, k++);
    // At 64 kbit/s G.722 codes two 16 kHz samples in one byte: 320 samples become 160 bytes.
    std::vector<std::uint8_t> out(in.size() / 2);
    g722_encode(s, out.data(), in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out);
  }
  g722_encode_free(s);
}
void spandsp_g722_decode(benchmark::State& state) {
  codec::G722 c;
  const auto packets = encoded_second(c, 16000);
  g722_decode_state_t* s = g722_decode_init(nullptr, 64000, 0);
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& in = packets[k++ % 50];
    // The reverse of the encoder's ratio: 160 bytes need room for 320 samples, and a smaller
    // buffer would be overrun.
    std::vector<std::int16_t> out(2 * in.size());
    g722_decode(s, out.data(), in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out);
  }
  g722_decode_free(s);
}

void ours_opus_encode(benchmark::State& state) {
  codec::Opus c;
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.encode(frame(48000, k++)));
}
void ours_opus_decode(benchmark::State& state) {
  codec::Opus c;
  const auto packets = encoded_second(c, 48000);
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.decode(packets[k++ % 50]));
}
void ours_opus_decode_lost(benchmark::State& state) {
  codec::Opus c;
  const auto packets = encoded_second(c, 48000);
  std::size_t k = 0;
  for (auto _ : state) {
    // One concealed frame after each received one, as a 50 % loss would need.
    benchmark::DoNotOptimize(c.decode(packets[k++ % 50]));
    // Concealment takes no packet and continues from the state the decode before it left, so the
    // order matters. An iteration here covers two frames; compare it with ours_opus_decode to see
    // what the concealed one adds.
    benchmark::DoNotOptimize(c.decode_lost());
  }
}

}  // namespace

// Argument 1 selects A-law and 0 mu-law, read through state.range(0). The G.722 and Opus
// benchmarks are registered without arguments and must not read it.
BENCHMARK(ours_g711_encode)->ArgName("alaw")->Arg(1)->Arg(0);
BENCHMARK(spandsp_g711_encode)->ArgName("alaw")->Arg(1)->Arg(0);
BENCHMARK(ours_g711_decode)->ArgName("alaw")->Arg(1)->Arg(0);
BENCHMARK(spandsp_g711_decode)->ArgName("alaw")->Arg(1)->Arg(0);
BENCHMARK(ours_g722_encode);
BENCHMARK(spandsp_g722_encode);
BENCHMARK(ours_g722_decode);
BENCHMARK(spandsp_g722_decode);
BENCHMARK(ours_opus_encode);
BENCHMARK(ours_opus_decode);
BENCHMARK(ours_opus_decode_lost);
