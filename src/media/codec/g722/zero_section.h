// The six-zero section of a G.722 band predictor (UPZERO, the zero half of
// DELAYA, FILTEZ) in the working form used inside one encode or decode call:
// differences and coefficients as 16-bit lanes, so that the six taps can be
// worked on at once. Private to the g722 sources and their tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zp::media::codec::g722 {

struct ZeroSection {
  // Lanes 0 to 6 hold d[0..6] (d[0] repeats d[1], the newest); lane 7 keeps
  // the difference that last fell out of the delay line, whose sign is the
  // last sg[6].
  alignas(16) std::array<std::int16_t, 8> d{};
  // Lanes 1 to 6 hold b[1..6]; lanes 0 and 7 stay zero.
  alignas(16) std::array<std::int16_t, 8> b{};

  bool operator==(const ZeroSection&) const = default;
};

namespace zero_section {

// Both update the coefficients for the new quantised difference d (16 bits),
// move the delay line and return the zero-section estimate, saturating the
// sum after each addition from tap 6 down to tap 1. Every value involved fits
// 16 bits: b * 32640 >> 15 lies in -32640..32639, so adding +-128 cannot
// overflow, and mult(b, 2d) only overflows for -32768 times -32768.

inline std::int32_t update_portable(ZeroSection& z, std::int32_t d) {
  const std::int32_t step = d == 0 ? 0 : 128;
  const std::int32_t sgd = d >> 15;
  std::array<std::int32_t, 7> term{};
  for (int i = 6; i >= 1; --i) {
    const std::int32_t differ = (z.d[i] >> 15) ^ sgd;  // -1 when the signs differ
    z.b[i] = static_cast<std::int16_t>(((step ^ differ) - differ) + ((z.b[i] * 32640) >> 15));
  }
  // The new difference goes in at both d[0] and d[1], as the Recommendation's
  // delay line leaves it.
  z.d[0] = static_cast<std::int16_t>(d);
  for (int i = 7; i >= 1; --i) z.d[i] = z.d[i - 1];
  for (int i = 1; i < 7; ++i) {
    const std::int32_t dd = std::clamp(2 * z.d[i], -32768, 32767);
    term[i] = std::min((z.b[i] * dd) >> 15, 32767);
  }
  std::int32_t sz = 0;
  for (int i = 6; i >= 1; --i) sz = std::clamp(sz + term[i], -32768, 32767);
  return sz;
}

#if defined(__SSE2__)
inline std::int32_t update_sse2(ZeroSection& z, std::int32_t d) {
  const __m128i d_old = _mm_load_si128(reinterpret_cast<const __m128i*>(z.d.data()));
  const __m128i b_old = _mm_load_si128(reinterpret_cast<const __m128i*>(z.b.data()));

  // UPZERO: b * 32640 >> 15 from the high and low halves of the products,
  // plus or minus the step by the signs of the old differences.
  const __m128i differ =
      _mm_xor_si128(_mm_srai_epi16(d_old, 15), _mm_set1_epi16(static_cast<short>(d >> 15)));
  const __m128i step = _mm_set1_epi16(static_cast<short>(d == 0 ? 0 : 128));
  const __m128i signed_step = _mm_sub_epi16(_mm_xor_si128(step, differ), differ);
  const __m128i k = _mm_set1_epi16(32640);
  const __m128i scaled = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(b_old, k), 1),
                                      _mm_srli_epi16(_mm_mullo_epi16(b_old, k), 15));
  const __m128i taps = _mm_set_epi16(0, -1, -1, -1, -1, -1, -1, 0);
  const __m128i b_new = _mm_and_si128(_mm_add_epi16(scaled, signed_step), taps);

  // DELAYA: every difference moves up a lane, the new one comes in at lanes
  // 0 and 1, as the Recommendation's delay line leaves it.
  const __m128i d_new = _mm_insert_epi16(_mm_insert_epi16(_mm_slli_si128(d_old, 2), d, 0), d, 1);
  _mm_store_si128(reinterpret_cast<__m128i*>(z.d.data()), d_new);
  _mm_store_si128(reinterpret_cast<__m128i*>(z.b.data()), b_new);

  // FILTEZ terms mult(b, add(d, d)); a doubled high half of 16384 (both
  // factors -32768) saturates to 32767 as mult does.
  const __m128i dd = _mm_adds_epi16(d_new, d_new);
  const __m128i terms = _mm_or_si128(_mm_adds_epi16(_mm_mulhi_epi16(b_new, dd), _mm_mulhi_epi16(b_new, dd)),
                                     _mm_srli_epi16(_mm_mullo_epi16(b_new, dd), 15));

  // Every partial sum lies between the sum of the negative terms and the
  // sum of the positive ones; when both fit 16 bits no addition saturates.
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i pos = _mm_madd_epi16(_mm_max_epi16(terms, zero), ones);
  const __m128i neg = _mm_madd_epi16(_mm_min_epi16(terms, zero), ones);
  __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(pos, neg), _mm_unpackhi_epi64(pos, neg));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
  const std::int32_t pos_sum = _mm_cvtsi128_si32(sums);
  const std::int32_t neg_sum = _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
  if (pos_sum <= 32767 && neg_sum >= -32768) [[likely]]
    return pos_sum + neg_sum;

  alignas(16) std::array<std::int16_t, 8> t;
  _mm_store_si128(reinterpret_cast<__m128i*>(t.data()), terms);
  std::int32_t sz = 0;
  for (int i = 6; i >= 1; --i) sz = std::clamp(sz + t[i], -32768, 32767);
  return sz;
}
#endif

inline std::int32_t update(ZeroSection& z, std::int32_t d) {
#if defined(__SSE2__)
  return update_sse2(z, d);
#else
  return update_portable(z, d);
#endif
}

}  // namespace zero_section
}  // namespace zp::media::codec::g722
