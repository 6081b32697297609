// Test signals and measurements shared by the codec tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zp::media::test {

// A committed fixture of raw signed 16-bit little-endian mono samples
// (tests/media/fixtures, made by tools/make-media-fixtures.sh).
std::vector<std::int16_t> read_fixture(const std::string& name);

std::vector<std::int16_t> white_noise(std::size_t n, double amplitude, std::uint32_t seed);
// Logarithmic sine sweep from f0_hz to f1_hz.
std::vector<std::int16_t> sweep(std::size_t n, double rate_hz, double f0_hz, double f1_hz, double amplitude);
// Full-scale square wave: alternating runs of +32767 and -32768.
std::vector<std::int16_t> square(std::size_t n, std::size_t half_period);

// Signal-to-noise ratio in dB of `out` against `ref` when out lags ref by
// delay samples, over the samples from `skip` on.
double snr_db(std::span<const std::int16_t> ref, std::span<const std::int16_t> out, std::size_t delay,
              std::size_t skip = 0);
// The best snr_db over delays 0..max_delay; the delay found goes to *delay.
double best_snr_db(std::span<const std::int16_t> ref, std::span<const std::int16_t> out,
                   std::size_t max_delay, std::size_t skip = 0, std::size_t* delay = nullptr);

}  // namespace zp::media::test
