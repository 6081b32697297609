// Four 32-bit floats side by side, with the few operations the resampler
// needs: SSE2 on x86-64, NEON on arm64, plain arrays elsewhere. Each lane is
// computed as the same scalar operation would be (a multiply and an add
// stay two roundings: no fused multiply-add), so results do not depend on
// which of the three is built (ZP_SIMD4_SCALAR forces the plain one).
#pragma once

#if defined(ZP_SIMD4_SCALAR)
#elif defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZP_SIMD4_SSE2 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define ZP_SIMD4_NEON 1
#endif

namespace zp::media::simd4 {

#if defined(ZP_SIMD4_SSE2)

struct F4 {
  __m128 v;
};
inline F4 zero() { return {_mm_setzero_ps()}; }
inline F4 splat(float x) { return {_mm_set1_ps(x)}; }
inline F4 load(const float* p) { return {_mm_loadu_ps(p)}; }
inline F4 set(float a, float b, float c, float d) { return {_mm_setr_ps(a, b, c, d)}; }
inline void store(float* p, F4 x) { _mm_storeu_ps(p, x.v); }
inline F4 add(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 mul(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
// Rows a, b, c, d become columns.
inline void transpose(F4& a, F4& b, F4& c, F4& d) { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }

#elif defined(ZP_SIMD4_NEON)

struct F4 {
  float32x4_t v;
};
inline F4 zero() { return {vdupq_n_f32(0.0f)}; }
inline F4 splat(float x) { return {vdupq_n_f32(x)}; }
inline F4 load(const float* p) { return {vld1q_f32(p)}; }
inline F4 set(float a, float b, float c, float d) {
  const float lanes[4] = {a, b, c, d};
  return {vld1q_f32(lanes)};
}
inline void store(float* p, F4 x) { vst1q_f32(p, x.v); }
inline F4 add(F4 a, F4 b) { return {vaddq_f32(a.v, b.v)}; }
inline F4 mul(F4 a, F4 b) { return {vmulq_f32(a.v, b.v)}; }
inline void transpose(F4& a, F4& b, F4& c, F4& d) {
  const float32x4x2_t ab = vtrnq_f32(a.v, b.v);  // a0 b0 a2 b2 | a1 b1 a3 b3
  const float32x4x2_t cd = vtrnq_f32(c.v, d.v);
  a.v = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
  b.v = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
  c.v = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
  d.v = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
}

#else

struct F4 {
  float v[4];
};
inline F4 zero() { return {{0.0f, 0.0f, 0.0f, 0.0f}}; }
inline F4 splat(float x) { return {{x, x, x, x}}; }
inline F4 load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline F4 set(float a, float b, float c, float d) { return {{a, b, c, d}}; }
inline void store(float* p, F4 x) {
  for (int i = 0; i < 4; ++i) p[i] = x.v[i];
}
inline F4 add(F4 a, F4 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
inline F4 mul(F4 a, F4 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }
inline void transpose(F4& a, F4& b, F4& c, F4& d) {
  const F4 r[4] = {a, b, c, d};
  F4* out[4] = {&a, &b, &c, &d};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) out[i]->v[k] = r[k].v[i];
}

#endif

}  // namespace zp::media::simd4
