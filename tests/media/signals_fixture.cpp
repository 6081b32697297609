/*
 * Builds 16-bit test signals and scores a processed signal against its reference. The generated
 * signals depend only on their arguments, so a test can expect the same input on each run. Scoring
 * works one delay at a time: best_snr_db calls snr_db for each candidate delay and keeps the
 * highest result.
 */
#include "signals_fixture.h"

#include "media/sample.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>

namespace zp::media::test {

std::vector<std::int16_t> read_fixture(const std::string& name) {
  const std::string path = std::string(ZP_SOURCE_DIR) + "/tests/media/fixtures/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open fixture " + path);
  // Unsigned bytes keep a low byte of 0x80 or more from sign-extending over the high byte when the
  // two are joined.
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
  // An odd last byte is dropped: 5 bytes give 2 samples.
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}

std::vector<std::int16_t> white_noise(std::size_t n, double amplitude, std::uint32_t seed) {
  // mt19937 is the same everywhere; the standard distributions are not.
  std::mt19937 gen(seed);
  std::vector<std::int16_t> out(n);
  // Maps the 32-bit draw to [-1, 1): 0 gives -1 and 2^31 gives 0.
  for (auto& s : out) s = float_to_i16(std::round(amplitude * (gen() / 2147483648.0 - 1.0)));
  return out;
}

std::vector<std::int16_t> sweep(std::size_t n, double rate_hz, double f0_hz, double f1_hz, double amplitude) {
  std::vector<std::int16_t> out(n);
  const double duration_s = static_cast<double>(n) / rate_hz;
  const double k = std::log(f1_hz / f0_hz) / duration_s;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate_hz;
    // The integral of the frequency f0_hz * exp(k * t), which keeps the sine continuous while its
    // pitch moves. It divides by k, so the two frequencies must differ, and both must be positive.
    const double phase = 2 * std::numbers::pi * f0_hz * (std::exp(k * t) - 1) / k;
    out[i] = float_to_i16(std::round(amplitude * std::sin(phase)));
  }
  return out;
}

std::vector<std::int16_t> square(std::size_t n, std::size_t half_period) {
  std::vector<std::int16_t> out(n);
  // half_period must not be 0. With 3, samples 0 to 2 are high and 3 to 5 low.
  for (std::size_t i = 0; i < n; ++i)
    out[i] = (i / half_period) % 2 == 0 ? std::numeric_limits<std::int16_t>::max()
                                        : std::numeric_limits<std::int16_t>::min();
  return out;
}

double snr_db(std::span<const std::int16_t> ref, std::span<const std::int16_t> out, std::size_t delay,
              std::size_t skip) {
  double signal = 0;
  double noise = 0;
  for (std::size_t i = skip; i + delay < out.size() && i < ref.size(); ++i) {
    const double r = ref[i];
    const double e = static_cast<double>(out[i + delay]) - r;
    signal += r * r;
    noise += e * e;
  }
  // An exact copy gives infinity, and so does a range with no samples to compare.
  if (noise == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(signal / noise);
}

double best_snr_db(std::span<const std::int16_t> ref, std::span<const std::int16_t> out,
                   std::size_t max_delay, std::size_t skip, std::size_t* delay) {
  double best = -std::numeric_limits<double>::infinity();
  for (std::size_t d = 0; d <= max_delay; ++d) {
    const double snr = snr_db(ref, out, d, skip);
    // Strictly greater, so the smallest of equally good delays wins. *delay stays unwritten when
    // no result is above minus infinity.
    if (snr > best) {
      best = snr;
      if (delay) *delay = d;
    }
  }
  return best;
}

}  // namespace zp::media::test
