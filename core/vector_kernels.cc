/*
 * Provides two kernels over float arrays: a squared distance kept as four lane sums, and a step of
 * a toward b at four lane rates. On x86-64 they use SSE intrinsics on aligned 4-float loads.
 * Elsewhere a scalar copy keeps the same per-lane order of operations. Each kernel walks the
 * arrays eight floats per step, as two 4-float halves, so elements past 8 * (count / 8) are
 * neither read nor written.
 */
#include "core/vector_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define TARVEX_HAVE_SSE 1
#endif

#ifdef TARVEX_HAVE_SSE

void SquaredDistance(const float* a, const float* b, float* partialSums,
                     std::uint64_t count) {
  __m128 sum = _mm_setzero_ps();
  const std::uint64_t steps = count / 8;
  for (std::uint64_t k = 0; k < steps; ++k) {
    // For count 10 there is one step: elements 0 to 7 are used, and 8 and 9 are left out.
    const std::uint64_t e = 8 * k;
    // Hints only: addresses past the arrays are never dereferenced.
    _mm_prefetch(reinterpret_cast<const char*>(a + e) + 1024, _MM_HINT_T0);
    // The hints reach 1024 bytes, that is 256 floats or 32 steps, ahead of the loads.
    _mm_prefetch(reinterpret_cast<const char*>(b + e) + 1024, _MM_HINT_T0);
    const __m128 d1 = _mm_sub_ps(_mm_load_ps(a + e), _mm_load_ps(b + e));
    const __m128 d2 = _mm_sub_ps(_mm_load_ps(a + e + 4), _mm_load_ps(b + e + 4));
    // Adds d1 squared before d2 squared in each lane, the order the scalar version repeats.
    sum = _mm_add_ps(_mm_add_ps(sum, _mm_mul_ps(d1, d1)), _mm_mul_ps(d2, d2));
  }
  _mm_store_ps(partialSums, sum);
}

void AdaptToward(float* a, const float* b, const float* rate,
                 std::uint64_t count) {
  // The four rates load once; each half of a step starts at a multiple of 4, so element e meets
  // rate[e % 4].
  const __m128 r = _mm_load_ps(rate);
  const std::uint64_t steps = count / 8;
  for (std::uint64_t k = 0; k < steps; ++k) {
    const std::uint64_t e = 8 * k;
    // Unlike the T0 hints above, NTA asks for lines that are used once and kept out of the wider
    // cache.
    _mm_prefetch(reinterpret_cast<const char*>(a + e) + 1024, _MM_HINT_NTA);
    _mm_prefetch(reinterpret_cast<const char*>(b + e) + 1024, _MM_HINT_NTA);
    const __m128 a1 = _mm_load_ps(a + e);
    const __m128 a2 = _mm_load_ps(a + e + 4);
    const __m128 b1 = _mm_load_ps(b + e);
    const __m128 b2 = _mm_load_ps(b + e + 4);
    // a moves the fraction r of the way to b: a = 2, b = 6 and r = 0.25 give 3.
    _mm_store_ps(a + e, _mm_add_ps(a1, _mm_mul_ps(_mm_sub_ps(b1, a1), r)));
    _mm_store_ps(a + e + 4, _mm_add_ps(a2, _mm_mul_ps(_mm_sub_ps(b2, a2), r)));
  }
}

#else  // the same arithmetic, one lane at a time

void SquaredDistance(const float* a, const float* b, float* partialSums,
                     std::uint64_t count) {
  float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const std::uint64_t steps = count / 8;
  for (std::uint64_t k = 0; k < steps; ++k) {
    for (int j = 0; j < 4; ++j) {
      const float d1 = a[8 * k + j] - b[8 * k + j];
      const float d2 = a[8 * k + 4 + j] - b[8 * k + 4 + j];
      const float p1 = d1 * d1;
      const float p2 = d2 * d2;
      sum[j] = (sum[j] + p1) + p2;
    }
  }
  for (int j = 0; j < 4; ++j) partialSums[j] = sum[j];
}

void AdaptToward(float* a, const float* b, const float* rate,
                 std::uint64_t count) {
  const std::uint64_t steps = count / 8;
  for (std::uint64_t k = 0; k < steps; ++k) {
    for (int half = 0; half < 2; ++half) {
      for (int j = 0; j < 4; ++j) {
        const std::uint64_t e = 8 * k + 4 * half + j;
        const float delta = b[e] - a[e];
        const float step = delta * rate[j];
        a[e] = a[e] + step;
      }
    }
  }
}

#endif
