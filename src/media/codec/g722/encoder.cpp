#include "media/codec/g722/encoder.h"

#include "media/codec/g722/blocks.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace zp::media::codec::g722 {

using namespace blocks;

std::size_t Encoder::encode(std::span<const std::int16_t> samples, std::span<std::uint8_t> out) {
  const std::size_t bytes = samples.size() / 2;
  assert(out.size() >= bytes);
  // Runs of up to 160 pairs: the filter works over a whole run apart from the
  // band coding, which works on copies of the band states.
  WorkBand low = WorkBand::load(state_.low);
  WorkBand high = WorkBand::load(state_.high);
  std::array<std::int32_t, QmfHistory::max_pairs> xlow;
  std::array<std::int32_t, QmfHistory::max_pairs> xhigh;
  for (std::size_t start = 0; start < bytes; start += QmfHistory::max_pairs) {
    const std::size_t n = std::min(bytes - start, QmfHistory::max_pairs);
    const std::span<std::uint8_t> codes = out.subspan(start, n);

    // Transmit QMF: one lower-band and one higher-band sample per pair.
    QmfHistory qmf(state_.qmf);
    for (std::size_t k = 0; k < n; ++k) qmf.push(samples[2 * (start + k)], samples[2 * (start + k) + 1]);
    for (std::size_t k = 0; k < n; ++k) {
      std::int32_t sum_even;
      std::int32_t sum_odd;
      qmf.sums(k, sum_even, sum_odd);
      xlow[k] = (sum_odd + sum_even) >> 14;
      xhigh[k] = (sum_odd - sum_even) >> 14;
    }
    qmf.store(state_.qmf);

    // Both bands in one loop: each is a chain of dependent steps, and the
    // processor can work on the two chains side by side.
    for (std::size_t k = 0; k < n; ++k) {
      // Lower band: 6-bit code out, 4-bit code for the adaptation.
      const std::int32_t ilow = quantise_low(sat16(xlow[k] - low.s), low.det);
      const std::int32_t code4 = ilow >> 2;
      const std::int32_t dlow = (low.det * qm4[code4]) >> 15;
      adapt_low_scale(low, code4);
      update_predictor(low, dlow);

      // Higher band.
      const std::int32_t ihigh = quantise_high(sat16(xhigh[k] - high.s), high.det);
      const std::int32_t dhigh = (high.det * qm2[ihigh]) >> 15;
      adapt_high_scale(high, ihigh);
      update_predictor(high, dhigh);

      codes[k] = static_cast<std::uint8_t>((ihigh << 6) | ilow);
    }
  }
  low.store(state_.low);
  high.store(state_.high);
  return bytes;
}

}  // namespace zp::media::codec::g722
