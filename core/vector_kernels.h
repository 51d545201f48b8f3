// Float vector kernels on 4-wide single-precision arithmetic.
#ifndef TARVEX_CORE_VECTOR_KERNELS_H_
#define TARVEX_CORE_VECTOR_KERNELS_H_

#include <cstdint>

// Writes to partialSums[j] the sum over steps k of
// (a[8k+j] - b[8k+j])^2 + (a[8k+4+j] - b[8k+4+j])^2, for j = 0..3, each
// operation rounded to single precision. The squared distance is the sum of
// the four. Only the first 8 * (count / 8) elements are read; a count below 8
// leaves the four sums 0.
// REQUIRES: a, b and partialSums start on 16-byte boundaries.
void SquaredDistance(const float* a, const float* b, float* partialSums,
                     std::uint64_t count);

// Sets a[e] = a[e] + (b[e] - a[e]) * rate[e % 4] for the first
// 8 * (count / 8) elements; a count below 8 changes nothing.
// REQUIRES: a, b and rate start on 16-byte boundaries.
void AdaptToward(float* a, const float* b, const float* rate,
                 std::uint64_t count);

#endif  // TARVEX_CORE_VECTOR_KERNELS_H_
