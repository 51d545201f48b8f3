// Tests of the float vector kernels, bit for bit against the same single
// precision steps.
#include "core/vector_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "tests/core/test_support.h"

namespace {

using tarvex_test::AlignedFloats;

std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

void FillRandom(AlignedFloats& v, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-12, 12);
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = std::ldexp(mantissa(rng), exponent(rng));
  }
}

// The four lane sums, each operation rounded to float on its own.
void ExpectedSums(const AlignedFloats& a, const AlignedFloats& b,
                  std::uint64_t count, float sums[4]) {
  for (int j = 0; j < 4; ++j) sums[j] = 0.0f;
  for (std::uint64_t k = 0; k < count / 8; ++k) {
    for (int j = 0; j < 4; ++j) {
      const float d1 = a[8 * k + j] - b[8 * k + j];
      const float d2 = a[8 * k + 4 + j] - b[8 * k + 4 + j];
      const float sq1 = d1 * d1;
      const float sq2 = d2 * d2;
      const float first = sums[j] + sq1;
      sums[j] = first + sq2;
    }
  }
}

TEST(SquaredDistanceTest, CountOfEight) {
  AlignedFloats a(8);
  AlignedFloats b(8);
  AlignedFloats sums(4);
  const float av[8] = {1.0f, 2.0f, -3.0f, 0.5f, 10.0f, -1.0f, 0.25f, 7.0f};
  const float bv[8] = {0.0f, 4.0f, 3.0f, 0.5f, 7.0f, 1.0f, 0.0f, -1.0f};
  for (int i = 0; i < 8; ++i) {
    a[i] = av[i];
    b[i] = bv[i];
  }
  SquaredDistance(a.data(), b.data(), sums.data(), 8);
  EXPECT_EQ(sums[0], 1.0f + 9.0f);
  EXPECT_EQ(sums[1], 4.0f + 4.0f);
  EXPECT_EQ(sums[2], 36.0f + 0.0625f);
  EXPECT_EQ(sums[3], 0.0f + 64.0f);
}

TEST(SquaredDistanceTest, RandomVectorsBitForBit) {
  for (std::uint64_t count : {8u, 15u, 16u, 17u, 487u, 488u, 1000u, 4096u}) {
    AlignedFloats a(count);
    AlignedFloats b(count);
    FillRandom(a, static_cast<std::uint32_t>(count));
    FillRandom(b, static_cast<std::uint32_t>(count) + 1);
    AlignedFloats sums(4);
    SquaredDistance(a.data(), b.data(), sums.data(), count);
    float want[4];
    ExpectedSums(a, b, count, want);
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(Bits(sums[j]), Bits(want[j]))
          << "count " << count << " lane " << j << ": " << sums[j] << " vs "
          << want[j];
    }
  }
}

TEST(SquaredDistanceTest, ReadsOnlyWholeStepsOfEight) {
  // Arrays of exactly 8 elements: a read past them would be out of bounds.
  AlignedFloats a(8);
  AlignedFloats b(8);
  FillRandom(a, 1);
  FillRandom(b, 2);
  AlignedFloats sums(4);
  SquaredDistance(a.data(), b.data(), sums.data(), 15);
  float want[4];
  ExpectedSums(a, b, 8, want);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(Bits(sums[j]), Bits(want[j]));

  // Below 8 nothing is read and the sums are 0.
  AlignedFloats tiny_a(1);
  AlignedFloats tiny_b(1);
  for (std::uint64_t count : {0u, 1u, 7u}) {
    for (int j = 0; j < 4; ++j) sums[j] = 99.0f;
    SquaredDistance(tiny_a.data(), tiny_b.data(), sums.data(), count);
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(Bits(sums[j]), Bits(0.0f)) << "count " << count;
    }
  }
}

TEST(SquaredDistanceTest, IdenticalVectorsGiveZero) {
  AlignedFloats a(64);
  FillRandom(a, 5);
  AlignedFloats sums(4);
  SquaredDistance(a.data(), a.data(), sums.data(), 64);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(Bits(sums[j]), Bits(0.0f));
}

TEST(AdaptTowardTest, RandomVectorsBitForBit) {
  struct Rates {
    const char* name;
    float r[4];
  };
  const Rates kRates[] = {
      {"all one half", {0.5f, 0.5f, 0.5f, 0.5f}},
      {"one rate per lane", {0.1f, 0.25f, 0.7f, 1.0f}},
      {"zero and beyond one", {0.0f, 1.5f, -0.3f, 0.0123f}},
  };
  for (const Rates& rates : kRates) {
    for (std::uint64_t count : {8u, 15u, 16u, 487u, 1000u}) {
      AlignedFloats a(count);
      AlignedFloats b(count);
      AlignedFloats rate(4);
      FillRandom(a, static_cast<std::uint32_t>(count) * 3);
      FillRandom(b, static_cast<std::uint32_t>(count) * 3 + 1);
      for (int j = 0; j < 4; ++j) rate[j] = rates.r[j];
      AlignedFloats a0(count);
      AlignedFloats b0(count);
      for (std::uint64_t i = 0; i < count; ++i) {
        a0[i] = a[i];
        b0[i] = b[i];
      }
      AdaptToward(a.data(), b.data(), rate.data(), count);
      const std::uint64_t processed = 8 * (count / 8);
      for (std::uint64_t e = 0; e < count; ++e) {
        float want = a0[e];
        if (e < processed) {
          const float diff = b0[e] - a0[e];
          const float step = diff * rates.r[e % 4];
          want = a0[e] + step;
        }
        ASSERT_EQ(Bits(a[e]), Bits(want))
            << rates.name << ", count " << count << ", element " << e;
        ASSERT_EQ(Bits(b[e]), Bits(b0[e])) << rates.name << ": b changed";
      }
      for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(Bits(rate[j]), Bits(rates.r[j])) << rates.name;
      }
    }
  }
}

TEST(AdaptTowardTest, TouchesOnlyWholeStepsOfEight) {
  AlignedFloats a(8);
  AlignedFloats b(8);
  AlignedFloats rate(4);
  FillRandom(a, 8);
  FillRandom(b, 9);
  for (int j = 0; j < 4; ++j) rate[j] = 0.5f;
  AdaptToward(a.data(), b.data(), rate.data(), 15);  // reads 8 only

  AlignedFloats tiny(1);
  AlignedFloats tiny_b(1);
  tiny[0] = 3.0f;
  tiny_b[0] = 5.0f;
  for (std::uint64_t count : {0u, 1u, 7u}) {
    AdaptToward(tiny.data(), tiny_b.data(), rate.data(), count);
    EXPECT_EQ(tiny[0], 3.0f) << "count " << count;
  }
}

}  // namespace
