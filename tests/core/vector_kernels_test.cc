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

// Floats are compared by bit pattern, so -0 and +0 count as different and two NaNs with the same
// bits count as equal, which EXPECT_EQ on plain floats would not do.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Scales each value in (-1, 1) by 2 to a power from -12 to 12, so the magnitudes span many binades
// and the rounding order of the sums shows in the result; for example, 0.75 with exponent 3 gives
// 6.0.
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
  // Lane j takes elements 8k+j and 8k+4+j of each whole step of eight. Any count % 8 tail is
  // skipped: a count of 15 uses elements 0 to 7 only.
  for (int j = 0; j < 4; ++j) sums[j] = 0.0f;
  for (std::uint64_t k = 0; k < count / 8; ++k) {
    for (int j = 0; j < 4; ++j) {
      const float d1 = a[8 * k + j] - b[8 * k + j];
      const float d2 = a[8 * k + 4 + j] - b[8 * k + 4 + j];
      // Every operation has a statement of its own and is stored as a float, so each result is
      // rounded before the next one uses it. The first half's square is added before the second
      // half's.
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
  // Lane 0 is (1-0)^2 + (10-7)^2. Lane 2 is (-3-3)^2 + (0.25-0)^2 = 36 + 0.0625. All of these
  // values are exact in float, so plain equality holds.
  EXPECT_EQ(sums[0], 1.0f + 9.0f);
  EXPECT_EQ(sums[1], 4.0f + 4.0f);
  EXPECT_EQ(sums[2], 36.0f + 0.0625f);
  EXPECT_EQ(sums[3], 0.0f + 64.0f);
}

TEST(SquaredDistanceTest, RandomVectorsBitForBit) {
  // The counts sit around multiples of eight: 15, 16 and 17 straddle 16, and 487 falls just short
  // of 488. These cover both a tail being ignored and an exact fit.
  for (std::uint64_t count : {8u, 15u, 16u, 17u, 487u, 488u, 1000u, 4096u}) {
    AlignedFloats a(count);
    AlignedFloats b(count);
    // The seeds of a and b differ by one, so the two vectors are not equal and no difference is
    // zero throughout.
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
  // A count of 15 on arrays of 8 must read only the first step of eight, so the expected sums use
  // a count of 8.
  SquaredDistance(a.data(), b.data(), sums.data(), 15);
  float want[4];
  ExpectedSums(a, b, 8, want);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(Bits(sums[j]), Bits(want[j]));

  // Below 8 nothing is read and the sums are 0.
  AlignedFloats tiny_a(1);
  AlignedFloats tiny_b(1);
  for (std::uint64_t count : {0u, 1u, 7u}) {
    // The sums are preset to 99, so the test checks that the kernel writes zeros rather than
    // leaving the buffer as it was.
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
  // Passing the same pointer twice makes each difference exactly +0, so every lane must come out
  // as +0 bit for bit.
  SquaredDistance(a.data(), a.data(), sums.data(), 64);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(Bits(sums[j]), Bits(0.0f));
}

TEST(AdaptTowardTest, RandomVectorsBitForBit) {
  struct Rates {
    const char* name;
    float r[4];
  };
  // These rates include 0, a value above 1 and a negative value. The expected values apply them
  // with no clamping, so the kernel must not clamp them either.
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
      // AdaptToward writes a in place, so copies of both inputs are kept to compute the expected
      // values and to check that b is left unchanged.
      AlignedFloats a0(count);
      AlignedFloats b0(count);
      for (std::uint64_t i = 0; i < count; ++i) {
        a0[i] = a[i];
        b0[i] = b[i];
      }
      AdaptToward(a.data(), b.data(), rate.data(), count);
      // Only whole steps of eight are updated. For count 487 that is 480 elements, and elements
      // 480 to 486 must keep their old values.
      const std::uint64_t processed = 8 * (count / 8);
      for (std::uint64_t e = 0; e < count; ++e) {
        float want = a0[e];
        if (e < processed) {
          const float diff = b0[e] - a0[e];
          // Elements j and j+4 of each step share lane j's rate; element 13, for example, uses
          // rate 1.
          const float step = diff * rates.r[e % 4];
          want = a0[e] + step;
        }
        // ASSERT_EQ ends the test at the first mismatch, which avoids thousands of repeated
        // failures over a large count.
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
  // The arrays hold only 8 elements, so with a count of 15 the kernel must not touch anything past
  // the first step.
  AdaptToward(a.data(), b.data(), rate.data(), 15);  // reads 8 only

  AlignedFloats tiny(1);
  AlignedFloats tiny_b(1);
  tiny[0] = 3.0f;
  tiny_b[0] = 5.0f;
  // Each count below 8 must leave the single element at 3.0, because no whole step of eight
  // exists.
  for (std::uint64_t count : {0u, 1u, 7u}) {
    AdaptToward(tiny.data(), tiny_b.data(), rate.data(), count);
    EXPECT_EQ(tiny[0], 3.0f) << "count " << count;
  }
}

// Results written out bit for bit, for inputs where a fused multiply-add
// rounds differently from the separate multiply and add: the lanes marked
// "fused differs" come out otherwise when the compiler contracts (-mfma
// without -ffp-contract=off), so this table holds the build to the
// unfused steps whatever the expected values in the tests above compute.
TEST(VectorKernelsTest, UnfusedResultsBitForBit) {
  // Hex float literals fix every input bit exactly, so the expected bit patterns below do not
  // depend on how decimal text is parsed.
  const float kA[16] = {
      -0x1.c0f9e4p+0f, -0x1.7543p-4f,   -0x1.422e24p-1f, 0x1.4a1118p-1f,
      -0x1.95b5c8p-2f, 0x1.969eb4p+0f,  0x1.5c9f1p-1f,   -0x1.e72f92p+0f,
      -0x1.64ca2ap+0f, 0x1.7cfd0cp+0f,  -0x1.77ea2cp+0f, 0x1.b3a89p-1f,
      0x1.9e77p-6f,    0x1.dc719p+0f,   -0x1.7958c6p+0f, -0x1.d97c8p-3f};
  const float kB[16] = {
      -0x1.fef3ccp+0f, -0x1.c93148p+0f, -0x1.abed4p-4f,  0x1.48653cp+0f,
      -0x1.d1fc72p+0f, -0x1.641d3ap+0f, 0x1.5fdd8p-1f,   -0x1.c6c9e8p-2f,
      -0x1.83f3b4p+0f, 0x1.f290ap+0f,   -0x1.c5a788p-1f, -0x1.e587ep-2f,
      -0x1.dcfa3ep+0f, -0x1.de93c4p-1f, -0x1.de46dcp+0f, -0x1.7be774p-1f};
  const float kC[8] = {-0x1.ab3e6p-2f,  0x1.61526p-2f,  -0x1.d2b62cp-1f,
                       0x1.ea38ap+0f,   -0x1.256fc4p+0f, -0x1.299ffcp+0f,
                       0x1.98bd8p+0f,   -0x1.de295cp+0f};
  const float kD[8] = {0x1.2615fp+0f,   -0x1.19034cp-1f, -0x1.e51b7cp+0f,
                       -0x1.2e3b18p-1f, -0x1.41085p-2f,  0x1.01b318p-1f,
                       -0x1.1d75f8p+0f, -0x1.6fd8p-8f};
  const float kRate[4] = {0x1.8088ep-2f, 0x1.8eb88p-1f, 0x1.9c09ccp-1f,
                          0x1.c275fp-1f};

  struct DistanceCase {
    const char* name;
    std::uint64_t count;
    // Expected lane sums are stored as raw bit patterns and compared against Bits of the result.
    std::uint32_t sums[4];
  };
  const DistanceCase kDistances[] = {
      // fused differs in every lane
      {"two steps", 16, {0x40b55e4e, 0x419e370f, 0x3f452116, 0x4091ad2e}},
      // fused differs in lanes 1 and 3
      {"one step", 8, {0x40058a01, 0x413bfd11, 0x3e8d0642, 0x4022493b}},
  };
  for (const DistanceCase& c : kDistances) {
    // Both arrays always hold all 16 inputs. The "one step" case passes a count of 8, so the
    // kernel reads only the first half.
    AlignedFloats a(16);
    AlignedFloats b(16);
    AlignedFloats sums(4);
    for (int i = 0; i < 16; ++i) {
      a[i] = kA[i];
      b[i] = kB[i];
    }
    SquaredDistance(a.data(), b.data(), sums.data(), c.count);
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(Bits(sums[j]), c.sums[j]) << c.name << ", lane " << j;
    }
  }

  struct AdaptCase {
    const char* name;
    const float* a;
    const float* b;
    std::uint64_t count;
    // Only the first count entries are compared. In the "one step" case the other eight are zero
    // and go unused.
    std::uint32_t result[16];
  };
  const AdaptCase kAdapts[] = {
      // fused differs in every element
      {"one step",
       kC,
       kD,
       8,
       {0x3e2ef044, 0xbeb3c0d0, 0xbfd9fa5c, 0xbe940fb0, 0xbf556224,
        0x3e09f8b0, 0xbf15ed34, 0xbe6af200}},
      // fused differs in elements 5, 11 and 13
      {"two steps",
       kA,
       kB,
       16,
       {0xbfec1ff2, 0xbfb499b3, 0xbe53e5f8, 0x3f9a6152, 0xbf6e53cd, 0xbf3b5c3c,
        0x3f2f9daf, 0xbf1e9698, 0xbfb83ef4, 0x3fec4691, 0xbf7fef4a, 0xbea13914,
        0xbf2f124d, 0xbea1de20, 0xbfe54925, 0xbf2e3c18}},
  };
  for (const AdaptCase& c : kAdapts) {
    // The inputs are copied into fresh aligned arrays of exactly count elements, so a read or
    // write past count would go out of bounds.
    AlignedFloats a(c.count);
    AlignedFloats b(c.count);
    AlignedFloats rate(4);
    for (std::uint64_t i = 0; i < c.count; ++i) {
      a[i] = c.a[i];
      b[i] = c.b[i];
    }
    for (int j = 0; j < 4; ++j) rate[j] = kRate[j];
    AdaptToward(a.data(), b.data(), rate.data(), c.count);
    for (std::uint64_t e = 0; e < c.count; ++e) {
      EXPECT_EQ(Bits(a[e]), c.result[e]) << c.name << ", element " << e;
    }
  }
}

}  // namespace
