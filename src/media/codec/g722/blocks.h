// The blocks of G.722 that the encoder and the decoder share: the tables of
// the Recommendation, its saturating 16-bit arithmetic, scale factor
// adaptation and the predictor update. Private to the g722 sources and
// their tests.
#pragma once

#include "media/codec/g722/state.h"
#include "media/codec/g722/zero_section.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace zp::media::codec::g722::blocks {

// Transmit and receive quadrature-mirror filter coefficients, as the
// even-indexed history entries take them and reversed for the odd-indexed.
// Padded with zeros to 16 taps so that the sums vectorise without a tail.
inline constexpr std::array<std::int16_t, 16> qmf_even = {3,   -11,  12, 32,  -210, 951, 3876, -805,
                                                          362, -156, 53, -11, 0,    0,   0,    0};
inline constexpr std::array<std::int16_t, 16> qmf_odd = {-11, 53, -156, 362, -805, 3876, 951, -210,
                                                         32,  12, -11,  3,   0,    0,    0,   0};

// Lower band: 6-bit quantiser decision levels and code words for positive and
// negative differences, the 6-bit and 4-bit inverse quantisers, and the
// logarithmic scale factor steps. Inverse quantiser outputs are scaled by 8.
inline constexpr std::array<std::int32_t, 30> q6 = {
    0,   35,  72,  110, 150,  190,  233,  276,  323,  370,  422,  473,  530,  587,  650,
    714, 786, 858, 940, 1023, 1121, 1219, 1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919};
inline constexpr std::array<std::int32_t, 31> iln = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24,
                                                     23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                                     12, 11, 10, 9,  8,  7,  6,  5,  4};
inline constexpr std::array<std::int32_t, 31> ilp = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52,
                                                     51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
                                                     40, 39, 38, 37, 36, 35, 34, 33, 32};
inline constexpr std::array<std::int32_t, 64> qm6 = {
    -136,  -136,  -136,  -136,  -24808, -21904, -19008, -16704, -14984, -13512, -12280, -11192, -10232,
    -9360, -8576, -7856, -7192, -6576,  -6000,  -5456,  -4944,  -4464,  -4008,  -3576,  -3168,  -2776,
    -2400, -2032, -1688, -1360, -1040,  -728,   24808,  21904,  19008,  16704,  14984,  13512,  12280,
    11192, 10232, 9360,  8576,  7856,   7192,   6576,   6000,   5456,   4944,   4464,   4008,   3576,
    3168,  2776,  2400,  2032,  1688,   1360,   1040,   728,    432,    136,    -432,   -136};
inline constexpr std::array<std::int32_t, 16> qm4 = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                                                     20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
inline constexpr std::array<std::int32_t, 16> rl42 = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
inline constexpr std::array<std::int32_t, 8> wl = {-60, -30, 58, 172, 334, 538, 1198, 3042};

// Higher band: 2-bit quantiser code words, inverse quantiser and scale steps.
inline constexpr std::array<std::int32_t, 3> ihn = {0, 1, 0};
inline constexpr std::array<std::int32_t, 3> ihp = {0, 3, 2};
inline constexpr std::array<std::int32_t, 4> qm2 = {-7408, -1616, 7408, 1616};
inline constexpr std::array<std::int32_t, 4> rh2 = {2, 1, 2, 1};
inline constexpr std::array<std::int32_t, 3> wh = {0, -214, 798};

// Inverse logarithm table of the scale factor: 2048 * 2^(i/32).
inline constexpr std::array<std::int32_t, 32> ilb = {
    2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543, 2599, 2656, 2714, 2774, 2834,
    2896, 2960, 3025, 3091, 3158, 3228, 3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};

inline constexpr std::int32_t low_nb_max = 18432;
inline constexpr std::int32_t high_nb_max = 22528;

// The filter history as two windows, even-indexed and odd-indexed entries,
// oldest first, in a local buffer long enough for a run of sample pairs: the
// window slides along instead of the history moving down on every pair, and
// the filter runs over the whole run apart from the band coding. History
// values always fit 16 bits (input samples, or sums of limited band signals).
class QmfHistory {
 public:
  static constexpr std::size_t max_pairs = 160;

  explicit QmfHistory(const std::array<std::int32_t, 24>& x) {
    for (std::size_t i = 0; i < 12; ++i) {
      even_[i] = static_cast<std::int16_t>(x[2 * i]);
      odd_[i] = static_cast<std::int16_t>(x[2 * i + 1]);
    }
  }
  // Moves the history down by two and appends the pair; at most max_pairs.
  void push(std::int32_t first, std::int32_t second) {
    even_[12 + n_] = static_cast<std::int16_t>(first);
    odd_[12 + n_] = static_cast<std::int16_t>(second);
    ++n_;
  }
  // The sums over the even-indexed and the odd-indexed entries as they were
  // right after the k-th push.
  void sums(std::size_t k, std::int32_t& sum_even, std::int32_t& sum_odd) const {
    sum_even = 0;
    sum_odd = 0;
    for (std::size_t i = 0; i < 16; ++i) {
      sum_even += even_[k + 1 + i] * qmf_even[i];
      sum_odd += odd_[k + 1 + i] * qmf_odd[i];
    }
  }
  void store(std::array<std::int32_t, 24>& x) const {
    for (std::size_t i = 0; i < 12; ++i) {
      x[2 * i] = even_[n_ + i];
      x[2 * i + 1] = odd_[n_ + i];
    }
  }

 private:
  std::array<std::int16_t, 16 + max_pairs> even_{};
  std::array<std::int16_t, 16 + max_pairs> odd_{};
  std::size_t n_ = 0;
};

constexpr std::int32_t sat16(std::int32_t v) { return std::clamp<std::int32_t>(v, -32768, 32767); }
// The Recommendation's add on 16-bit values.
constexpr std::int32_t add(std::int32_t a, std::int32_t b) { return sat16(a + b); }

// A band in the working form of one encode or decode call: the pole section
// and scale factors as plain values, the zero section in 16-bit lanes.
// load() and store() convert from and to the stored layout.
struct WorkBand {
  std::int32_t s;
  std::int32_t sp;
  std::int32_t sz;
  std::array<std::int32_t, 3> r;
  std::array<std::int32_t, 3> a;
  std::array<std::int32_t, 3> p;
  std::int32_t nb;
  std::int32_t det;
  ZeroSection zeros;

  static WorkBand load(const Band& band) {
    WorkBand w{band.s, band.sp, band.sz, band.r, band.a, band.p, band.nb, band.det, {}};
    for (int i = 0; i < 7; ++i) w.zeros.d[i] = static_cast<std::int16_t>(band.d[i]);
    w.zeros.d[7] = static_cast<std::int16_t>(band.sg[6]);  // only its sign counts
    for (int i = 1; i < 7; ++i) w.zeros.b[i] = static_cast<std::int16_t>(band.b[i]);
    return w;
  }
  // The updated coefficients equal the coefficients after an update, and
  // each sign is that of the difference one place further down the line.
  void store(Band& band) const {
    band.s = s;
    band.sp = sp;
    band.sz = sz;
    band.r = r;
    band.p = p;
    band.a[1] = band.ap[1] = a[1];
    band.a[2] = band.ap[2] = a[2];
    for (int i = 0; i < 7; ++i) {
      band.d[i] = zeros.d[i];
      band.sg[i] = zeros.d[i + 1] >> 15;
    }
    for (int i = 1; i < 7; ++i) band.b[i] = band.bp[i] = zeros.b[i];
    band.nb = nb;
    band.det = det;
  }
};

// SCALEL/SCALEH: the quantiser scale factor for a logarithmic scale factor
// nb, which depends only on nb >> 6: the mantissa comes from its low five
// bits, the shift from the rest.
constexpr std::int32_t scale_factor(std::int32_t nb, std::int32_t shift_base) {
  const std::int32_t mantissa = ilb[(nb >> 6) & 31];
  const std::int32_t shift = shift_base - (nb >> 11);
  return (shift < 0 ? mantissa << -shift : mantissa >> shift) << 2;
}
template <std::int32_t nb_max, std::int32_t shift_base>
inline constexpr auto scale_factors = [] {
  std::array<std::int32_t, (nb_max >> 6) + 1> t{};
  for (std::size_t i = 0; i < t.size(); ++i)
    t[i] = scale_factor(static_cast<std::int32_t>(i << 6), shift_base);
  return t;
}();

// LOGSCL/LOGSCH followed by SCALEL/SCALEH: adapts the logarithmic scale
// factor to the code just sent and derives the quantiser scale factor.
inline void adapt_low_scale(WorkBand& band, std::int32_t code4) {
  band.nb = std::clamp(((band.nb * 127) >> 7) + wl[rl42[code4]], 0, low_nb_max);
  band.det = scale_factors<low_nb_max, 8>[band.nb >> 6];
}
inline void adapt_high_scale(WorkBand& band, std::int32_t code2) {
  band.nb = std::clamp(((band.nb * 127) >> 7) + wh[rh2[code2]], 0, high_nb_max);
  band.det = scale_factors<high_nb_max, 10>[band.nb >> 6];
}

// QUANTL: the 6-bit code of the lower-band difference, from the first
// decision level above |el|. The levels grow with the index (two copies of
// the last one pad the table to 32), so the levels at or below |el| are
// counted by a branch-free bisection; level 0 is always among them.
inline std::int32_t quantise_low(std::int32_t el, std::int32_t det) {
  static constexpr auto levels = [] {
    std::array<std::int32_t, 32> l{};
    for (std::size_t i = 0; i < 32; ++i) l[i] = q6[std::min<std::size_t>(i, 29)];
    return l;
  }();
  const std::int32_t magnitude = el >= 0 ? el : -(el + 1);
  int pos = 0;  // levels[pos] lies at or below magnitude
  for (int step = 16; step > 0; step /= 2) pos += ((levels[pos + step] * det) >> 12) <= magnitude ? step : 0;
  const int index = std::min(pos, 29) + 1;
  return el < 0 ? iln[index] : ilp[index];
}

// QUANTH: the 2-bit code of the higher-band difference.
inline std::int32_t quantise_high(std::int32_t eh, std::int32_t det) {
  const std::int32_t magnitude = eh >= 0 ? eh : -(eh + 1);
  const int level = magnitude >= ((564 * det) >> 12) ? 2 : 1;
  return eh < 0 ? ihn[level] : ihp[level];
}

// Block 4: reconstruction, pole and zero coefficient update, delay line and
// the new signal estimate, for the quantised difference d. Step for step the
// Recommendation's blocks; where its saturation cannot take effect (the
// bounds are noted) it is left out, since this runs twice per sample pair.
[[gnu::always_inline]] inline void update_predictor(WorkBand& z, std::int32_t d) {
  // RECONS, PARREC
  const std::int32_t r0 = add(z.s, d);
  const std::int32_t p0 = add(z.sz, d);
  const std::int32_t sgp0 = p0 >> 15;
  const std::int32_t sgp1 = z.p[1] >> 15;
  const std::int32_t sgp2 = z.p[2] >> 15;

  // The sign tests below compare the signs of signals, which follow no
  // pattern a branch predictor could learn, so they are written as masks:
  // differ_xy is -1 when the signs differ, else 0.
  const std::int32_t differ_01 = sgp0 ^ sgp1;
  const std::int32_t differ_02 = sgp0 ^ sgp2;

  // UPPOL2. |a2| <= 12288 and |a1| <= 15360 - a2 <= 27648, so only 4 * a1
  // and its negation can overflow. 4 * a1 is negated when the signs agree.
  const std::int32_t a1_times4 = sat16(z.a[1] * 4);
  const std::int32_t wd = std::min((a1_times4 ^ ~differ_01) - ~differ_01, 32767);
  const std::int32_t a2 =
      std::clamp((wd >> 7) + ((differ_02 & -256) + 128) + ((z.a[2] * 32512) >> 15), -12288, 12288);

  // UPPOL1
  const std::int32_t limit = 15360 - a2;
  const std::int32_t a1 = std::clamp(((differ_01 & -384) + 192) + ((z.a[1] * 32640) >> 15), -limit, limit);

  // UPZERO, DELAYA and FILTEZ of the zeros.
  z.sz = zero_section::update(z.zeros, d);

  // DELAYA of the poles.
  z.r[2] = z.r[1];
  z.r[1] = z.r[0] = r0;
  z.p[2] = z.p[1];
  z.p[1] = z.p[0] = p0;
  z.a[2] = a2;
  z.a[1] = a1;

  // FILTEP: |a| < 32768, so the products need no saturation.
  z.sp = add((a1 * add(r0, r0)) >> 15, (a2 * add(z.r[2], z.r[2])) >> 15);

  // PREDIC
  z.s = add(z.sp, z.sz);
}

}  // namespace zp::media::codec::g722::blocks
