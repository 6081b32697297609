// The G.722 blocks are written for speed (saturations left out where they
// cannot act, sign tests as masks, the zero section in 16-bit lanes with a
// shortcut for FILTEZ, a bisecting quantiser). Here they meet the Recommendation's blocks written plainly,
// saturating at every step, on random and extreme states.
#include "media/codec/g722/blocks.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace zp::media::codec::g722 {
namespace {

std::int32_t sat(std::int32_t v) { return std::clamp(v, -32768, 32767); }
std::int32_t add(std::int32_t a, std::int32_t b) { return sat(a + b); }
std::int32_t sub(std::int32_t a, std::int32_t b) { return sat(a - b); }
std::int32_t mult(std::int32_t a, std::int32_t b) { return sat((a * b) >> 15); }

void reference_update(Band& z, std::int32_t d) {
  z.d[0] = d;
  z.r[0] = add(z.s, d);
  z.p[0] = add(z.sz, d);

  for (int i = 0; i < 3; ++i) z.sg[i] = z.p[i] >> 15;
  std::int32_t wd1 = sat(z.a[1] * 4);
  std::int32_t wd2 = z.sg[0] == z.sg[1] ? sub(0, wd1) : wd1;
  wd2 >>= 7;
  const std::int32_t wd3 = z.sg[0] == z.sg[2] ? 128 : -128;
  z.ap[2] = std::clamp(add(add(wd2, wd3), mult(z.a[2], 32512)), -12288, 12288);

  wd1 = z.sg[0] == z.sg[1] ? 192 : -192;
  z.ap[1] = add(wd1, mult(z.a[1], 32640));
  const std::int32_t limit = sub(15360, z.ap[2]);
  z.ap[1] = std::clamp(z.ap[1], -limit, limit);

  wd1 = d == 0 ? 0 : 128;
  z.sg[0] = d >> 15;
  for (int i = 1; i < 7; ++i) {
    z.sg[i] = z.d[i] >> 15;
    z.bp[i] = add(z.sg[i] == z.sg[0] ? wd1 : sub(0, wd1), mult(z.b[i], 32640));
  }

  for (int i = 6; i > 0; --i) {
    z.d[i] = z.d[i - 1];
    z.b[i] = z.bp[i];
  }
  for (int i = 2; i > 0; --i) {
    z.r[i] = z.r[i - 1];
    z.p[i] = z.p[i - 1];
    z.a[i] = z.ap[i];
  }

  z.sp = add(mult(z.a[1], add(z.r[1], z.r[1])), mult(z.a[2], add(z.r[2], z.r[2])));
  z.sz = 0;
  for (int i = 6; i > 0; --i) z.sz = add(z.sz, mult(add(z.d[i], z.d[i]), z.b[i]));
  z.s = add(z.sp, z.sz);
}

std::int32_t reference_quantise_low(std::int32_t el, std::int32_t det) {
  const std::int32_t wd = el >= 0 ? el : sub(32767, el & 32767);
  int i = 1;
  while (i < 30 && wd >= ((blocks::q6[i] * det) >> 12)) ++i;
  return el < 0 ? blocks::iln[i] : blocks::ilp[i];
}

// A valid band state: 16-bit signals, pole coefficients within their limits.
// `scale` bounds the signals, so that both the common small states and the
// extreme ones come up.
Band random_band(std::mt19937& gen, std::int32_t scale) {
  std::uniform_int_distribution<std::int32_t> signal(-scale, scale - 1);
  std::uniform_int_distribution<std::int32_t> any16(-32768, 32767);
  std::uniform_int_distribution<std::int32_t> pole2(-12288, 12288);
  Band z;
  z.s = signal(gen);
  z.sp = signal(gen);
  z.sz = signal(gen);
  for (auto& v : z.r) v = signal(gen);
  for (auto& v : z.p) v = signal(gen);
  for (auto& v : z.d) v = signal(gen);
  for (auto& v : z.b) v = any16(gen);
  z.a[2] = pole2(gen);
  z.a[1] = std::uniform_int_distribution<std::int32_t>(-(15360 - z.a[2]), 15360 - z.a[2])(gen);
  return z;
}

TEST(G722Blocks, PredictorUpdateFollowsTheRecommendation) {
  std::mt19937 gen(12);
  const std::int32_t extremes[] = {-32768, -32767, -16385, -16384, -1, 0, 1, 16383, 16384, 32767};
  for (int trial = 0; trial < 200000; ++trial) {
    const std::int32_t scale = trial % 3 == 0 ? 32768 : trial % 3 == 1 ? 16384 : 2048;
    Band z = random_band(gen, scale);
    if (trial % 5 == 0) {  // saturation corners: the most negative coefficients and signals
      for (auto& v : z.b) v = -32768;
      for (auto& v : z.d) v = extremes[gen() % std::size(extremes)];
      z.a[2] = trial % 2 == 0 ? 12288 : -12288;
      z.a[1] = trial % 4 == 0 ? 15360 - z.a[2] : -(15360 - z.a[2]);
    }
    const std::int32_t d = trial % 7 == 0
                               ? extremes[gen() % std::size(extremes)]
                               : std::uniform_int_distribution<std::int32_t>(-scale, scale - 1)(gen);
    // The zero section's portable form against the one in use.
    ZeroSection portable = blocks::WorkBand::load(z).zeros;
    ZeroSection fast = portable;
    const std::int32_t portable_sz = zero_section::update_portable(portable, d);
    const std::int32_t fast_sz = zero_section::update(fast, d);

    Band expected = z;
    reference_update(expected, d);
    blocks::WorkBand w = blocks::WorkBand::load(z);
    blocks::update_predictor(w, d);
    w.store(z);
    if (!(z == expected) || !(portable == fast) || portable_sz != fast_sz) {
      ADD_FAILURE() << "trial " << trial << ", d " << d;
      break;
    }
  }
}

TEST(G722Blocks, LowerBandQuantiserAtEveryDecisionLevel) {
  // Every quantiser scale factor the lower band can reach.
  std::set<std::int32_t> dets;
  for (std::int32_t nb = 0; nb <= blocks::low_nb_max; ++nb) dets.insert(blocks::scale_factor(nb, 8));
  for (const std::int32_t det : dets) {
    std::vector<std::int32_t> els = {-32768, -32767, -1, 0, 1, 32767};
    for (const std::int32_t level : blocks::q6) {
      const std::int32_t t = (level * det) >> 12;
      for (const std::int32_t wd : {t - 1, t, t + 1}) {
        els.push_back(wd);
        els.push_back(-wd - 1);  // the negative difference compared as this wd
      }
    }
    for (const std::int32_t el : els) {
      if (el < -32768 || el > 32767) continue;
      ASSERT_EQ(blocks::quantise_low(el, det), reference_quantise_low(el, det))
          << "el " << el << ", det " << det;
    }
  }
}

}  // namespace
}  // namespace zp::media::codec::g722
