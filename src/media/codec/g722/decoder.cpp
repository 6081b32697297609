#include "media/codec/g722/decoder.h"

#include "media/codec/g722/blocks.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace zp::media::codec::g722 {

using namespace blocks;

std::size_t Decoder::decode(std::span<const std::uint8_t> payload, std::span<std::int16_t> out) {
  assert(out.size() >= 2 * payload.size());
  // Runs of up to 160 pairs: the filter works over a whole run apart from the
  // band coding, which works on copies of the band states.
  WorkBand low = WorkBand::load(state_.low);
  WorkBand high = WorkBand::load(state_.high);
  std::array<std::int32_t, QmfHistory::max_pairs> rlow;
  std::array<std::int32_t, QmfHistory::max_pairs> rhigh;
  for (std::size_t start = 0; start < payload.size(); start += QmfHistory::max_pairs) {
    const std::size_t n = std::min(payload.size() - start, QmfHistory::max_pairs);
    const std::span<const std::uint8_t> codes = payload.subspan(start, n);

    // Both bands in one loop: each is a chain of dependent steps, and the
    // processor can work on the two chains side by side.
    for (std::size_t k = 0; k < n; ++k) {
      // Lower band: the output takes the 6-bit inverse quantiser, the
      // adaptation the 4-bit one, as the encoder did.
      const std::int32_t ilow = codes[k] & 0x3F;
      rlow[k] = std::clamp(low.s + ((low.det * qm6[ilow]) >> 15), -16384, 16383);
      const std::int32_t code4 = ilow >> 2;
      const std::int32_t dlow = (low.det * qm4[code4]) >> 15;
      adapt_low_scale(low, code4);
      update_predictor(low, dlow);

      // Higher band.
      const std::int32_t ihigh = codes[k] >> 6;
      const std::int32_t dhigh = (high.det * qm2[ihigh]) >> 15;
      rhigh[k] = std::clamp(high.s + dhigh, -16384, 16383);
      adapt_high_scale(high, ihigh);
      update_predictor(high, dhigh);
    }

    // Receive QMF: two output samples per pair, the one from the
    // odd-indexed entries first.
    QmfHistory qmf(state_.qmf);
    for (std::size_t k = 0; k < n; ++k) qmf.push(rlow[k] + rhigh[k], rlow[k] - rhigh[k]);
    for (std::size_t k = 0; k < n; ++k) {
      std::int32_t sum_even;
      std::int32_t sum_odd;
      qmf.sums(k, sum_even, sum_odd);
      out[2 * (start + k)] = static_cast<std::int16_t>(sat16(sum_odd >> 11));
      out[2 * (start + k) + 1] = static_cast<std::int16_t>(sat16(sum_even >> 11));
    }
    qmf.store(state_.qmf);
  }
  low.store(state_.low);
  high.store(state_.high);
  return 2 * payload.size();
}

}  // namespace zp::media::codec::g722
