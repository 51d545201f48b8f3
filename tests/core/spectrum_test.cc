// Tests of the spectrum record: layout, clearing, statistics, the two
// normalisations, the empty test and the consistency test.
#include "core/spectrum.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "tests/core/test_support.h"

namespace {

constexpr float kFloatMax = std::numeric_limits<float>::max();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The tests index the last bin as 486 and expect 487 bins of 5 to sum to 2435, so they rely on
// kNumBins being 487; the int copy lets loop indices stay int.
constexpr int kBins = static_cast<int>(Spectrum::kNumBins);

// Comparing bit patterns tells -0.0f from +0.0f and one NaN payload from another, which operator==
// cannot.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Expects two floats to be the same bit pattern (any NaN matches any NaN).
::testing::AssertionResult SameFloat(float actual, float expected) {
  // NaN is unequal to itself and its payload may differ after arithmetic, so any two NaNs pass
  // before the bit comparison.
  if (std::isnan(actual) && std::isnan(expected)) {
    return ::testing::AssertionSuccess();
  }
  if (Bits(actual) == Bits(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << actual << " (0x" << std::hex << Bits(actual) << "), want "
         << expected << " (0x" << Bits(expected) << ")";
}

// The padding bytes of the record, which no operation touches.
struct Range {
  std::size_t begin;
  std::size_t end;
};
// Half-open byte offsets into the record, 13 bytes in all; they are read and written through raw
// byte pointers, so they must stay inside sizeof(Spectrum) and be updated if the record's fields
// move.
constexpr Range kPadding[] = {{1962, 1968}, {1980, 1984}, {1997, 2000}};

// A record whose every byte, padding included, is `fill`.
void FillBytes(Spectrum& s, unsigned char fill) {
  // Writing through memset covers the padding as well as the fields, which is what lets the Clear
  // test see that the padding keeps its bytes.
  std::memset(static_cast<void*>(&s), fill, sizeof(Spectrum));
}

// The state of a constructed or cleared record. The ASSERT in the loop returns from this helper at
// the first nonzero bin, skipping the field checks below, instead of reporting all 487 bins.
void ExpectCleared(const Spectrum& s) {
  for (int i = 0; i < kBins; ++i) {
    ASSERT_EQ(Bits(s.m_Values[i]), 0u) << "bin " << i;
  }
  EXPECT_EQ(Bits(s.m_Min), Bits(0.0f));
  // m_Max starts at 1 while m_Min starts at 0, so a cleared record has a range of 1.
  EXPECT_EQ(Bits(s.m_Max), Bits(1.0f));
  EXPECT_EQ(s.m_Index, -1);
  EXPECT_EQ(s.m_SamplesRead, 0);
  EXPECT_EQ(s.m_Id, 0u);
  EXPECT_EQ(s.m_Type, 0);
  // bit_cast to a 64-bit integer needs m_Z to be 8 bytes wide, and the all-zero pattern rejects
  // -0.0 as well as any nonzero value.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(s.m_Z), 0u);
  EXPECT_EQ(Bits(s.m_Flux), 0u);
  EXPECT_EQ(s.m_BadPixelFlag, 0);
}

// Bins in ascending order, summed in double and rounded once to float.
float DoubleSum(const Spectrum& s) {
  double sum = 0.0;
  for (int i = 0; i < kBins; ++i) sum += static_cast<double>(s.m_Values[i]);
  return static_cast<float>(sum);
}

void FillRandom(Spectrum& s, std::uint32_t seed, float low, float high) {
  // A fixed seed gives the same bins on each run, so a failure reported with its seed can be
  // repeated.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(low, high);
  for (int i = 0; i < kBins; ++i) s.m_Values[i] = dist(rng);
}

TEST(SpectrumTest, ConstructedRecordIsClearedEmptyAndConsistent) {
  // m_Id starts at 0, which is what makes a new record empty.
  Spectrum s;
  ExpectCleared(s);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_TRUE(s.CheckConsistency());
}

TEST(SpectrumTest, ClearResetsEveryFieldAndLeavesPadding) {
  Spectrum s;
  // 0x5A in every byte makes each field nonzero, so ExpectCleared passing shows Clear assigns each
  // field, and the padding check shows it does not overwrite the whole record.
  FillBytes(s, 0x5A);
  s.Clear();
  ExpectCleared(s);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&s);
  for (const Range& r : kPadding) {
    for (std::size_t i = r.begin; i < r.end; ++i) {
      EXPECT_EQ(bytes[i], 0x5A) << "padding byte " << i;
    }
  }
}

TEST(SpectrumTest, PaddingBytesChangeNoResult) {
  // The same fields with zero and with arbitrary padding behave alike.
  Spectrum plain;
  Spectrum padded;
  // Clear resets the fields but not the 0xC3 padding, so the two records differ only in padding.
  FillBytes(padded, 0xC3);
  padded.Clear();
  FillRandom(plain, 7, -3.0f, 10.0f);
  std::memcpy(padded.m_Values, plain.m_Values, sizeof(plain.m_Values));
  // A nonzero identifier on both, so IsEmpty is false for each and the comparison is not merely
  // between two empty records.
  plain.m_Id = padded.m_Id = 0x1234000056400000ull;
  EXPECT_EQ(plain.CheckConsistency(), padded.CheckConsistency());
  EXPECT_EQ(plain.IsEmpty(), padded.IsEmpty());
  // Comparing the bins as raw bytes after normalising shows that no padding byte reaches the
  // arithmetic.
  plain.NormalizeByFlux();
  padded.NormalizeByFlux();
  EXPECT_EQ(
      std::memcmp(plain.m_Values, padded.m_Values, sizeof(plain.m_Values)), 0);
  EXPECT_EQ(Bits(plain.m_Flux), Bits(padded.m_Flux));
  EXPECT_EQ(Bits(plain.m_Min), Bits(padded.m_Min));
  EXPECT_EQ(Bits(plain.m_Max), Bits(padded.m_Max));
}

// The expected values show how CalculateMinMax works: min starts at the largest float, max at its
// negative, and a bin replaces them only when strictly smaller or larger. A NaN never compares
// true, so all-NaN bins keep the start values; all +infinity leaves min at the largest float; and
// of equal zeros the first one seen stays.
TEST(SpectrumTest, CalculateMinMaxCases) {
  struct Case {
    const char* name;
    std::function<void(Spectrum&)> fill;
    float min;
    float max;
  };
  const Case kCases[] = {
      {"cleared bins", [](Spectrum&) {}, 0.0f, 0.0f},
      {"ramp",
       [](Spectrum& s) {
         // 0.25 * i is exact in float, so the ramp ends at exactly 2 + 121.5 = 123.5.
         for (int i = 0; i < kBins; ++i) s.m_Values[i] = 2.0f + 0.25f * i;
       },
       2.0f, 2.0f + 0.25f * 486},
      {"extremes in the middle",
       [](Spectrum& s) {
         s.m_Values[100] = -7.5f;
         s.m_Values[300] = 9.25f;
       },
       -7.5f, 9.25f},
      {"extremes at both ends",
       [](Spectrum& s) {
         s.m_Values[0] = 3.0f;
         s.m_Values[486] = -3.0f;
       },
       -3.0f, 3.0f},
      {"all NaN",
       [](Spectrum& s) {
         for (float& v : s.m_Values) v = kNaN;
       },
       kFloatMax, -kFloatMax},
      {"NaN among ordinary bins",
       [](Spectrum& s) {
         // Bins whose index is a multiple of 3 hold that index and the rest are NaN; 486 = 3 *
         // 162, so the finite bins run from 0 to 486.
         for (int i = 0; i < kBins; ++i) s.m_Values[i] = (i % 3) ? kNaN : i;
       },
       0.0f, 486.0f},
      {"all +infinity",
       [](Spectrum& s) {
         for (float& v : s.m_Values) v = kInf;
       },
       kFloatMax, kInf},
      {"all -infinity",
       [](Spectrum& s) {
         for (float& v : s.m_Values) v = -kInf;
       },
       -kInf, -kFloatMax},
      {"largest finite values",
       [](Spectrum& s) {
         s.m_Values[5] = kFloatMax;
         s.m_Values[6] = -kFloatMax;
       },
       -kFloatMax, kFloatMax},
      {"-0 before +0 keeps -0", [](Spectrum& s) { s.m_Values[0] = -0.0f; },
       -0.0f, -0.0f},
      {"+0 before -0 keeps +0",
       [](Spectrum& s) {
         for (int i = 1; i < kBins; ++i) s.m_Values[i] = -0.0f;
       },
       0.0f, 0.0f},
  };
  for (const Case& c : kCases) {
    Spectrum s;
    c.fill(s);
    // An arbitrary flux that CalculateMinMax must leave as it is.
    s.m_Flux = 42.0f;
    s.CalculateMinMax();
    EXPECT_TRUE(SameFloat(s.m_Min, c.min)) << c.name << ": m_Min";
    EXPECT_TRUE(SameFloat(s.m_Max, c.max)) << c.name << ": m_Max";
    EXPECT_EQ(s.m_Flux, 42.0f) << c.name << ": m_Flux must not change";
  }
}

TEST(SpectrumTest, CalculateFluxSumsInOrderInDouble) {
  Spectrum s;
  // In float, 1e8 + 1 is 1e8, so a float sum would end at 0.
  s.m_Values[0] = 1e8f;
  // Summed in index order in double: 1e8, then 100 ones giving 100000100, then -1e8, leaving
  // exactly 100.
  for (int i = 1; i <= 100; ++i) s.m_Values[i] = 1.0f;
  s.m_Values[101] = -1e8f;
  // Values no bin holds, to show CalculateFlux leaves min and max alone.
  s.m_Min = 5.0f;
  s.m_Max = 6.0f;
  s.CalculateFlux();
  EXPECT_EQ(s.m_Flux, 100.0f);
  EXPECT_EQ(s.m_Min, 5.0f);
  EXPECT_EQ(s.m_Max, 6.0f);
  EXPECT_EQ(s.m_Values[0], 1e8f);

  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    Spectrum r;
    FillRandom(r, seed, -1000.0f, 1e4f);
    // The seed also picks the bin, 1 to 20, that takes the large term; the flux must still equal
    // DoubleSum to the bit.
    r.m_Values[seed] = 3.0e7f;  // large and small terms together
    r.CalculateFlux();
    EXPECT_TRUE(SameFloat(r.m_Flux, DoubleSum(r))) << "seed " << seed;
  }
}

TEST(SpectrumTest, CalculateFluxOfNonFiniteBins) {
  Spectrum s;
  s.m_Values[10] = kNaN;
  s.m_Values[11] = 4.0f;
  s.CalculateFlux();
  EXPECT_TRUE(std::isnan(s.m_Flux));

  Spectrum both;
  both.m_Values[0] = kInf;
  both.m_Values[1] = -kInf;
  both.CalculateFlux();
  // +infinity plus -infinity gives NaN.
  EXPECT_TRUE(std::isnan(both.m_Flux));

  // The double sum fits, but rounding it to float overflows.
  Spectrum big;
  // 487 * 1e37 = 4.87e39 is well within double range but above the largest float, about 3.4e38, so
  // the final rounding gives +infinity.
  for (float& v : big.m_Values) v = 1e37f;
  big.CalculateFlux();
  EXPECT_EQ(big.m_Flux, kInf);
}

// When max - min is not above zero, NormalizeByAmplitude prints the identifier in full unsigned
// decimal and m_Min with six decimals, and leaves the bins as they are; it still stores min, max
// and flux (487 * 5 = 2435, 487 * -0.125 = -60.875). All-NaN bins leave min at the largest float
// and max at its negative, a range of -infinity, and it is m_Min that is printed.
TEST(SpectrumTest, NormalizeByAmplitudeWarnsWhenRangeIsNotPositive) {
  struct Case {
    const char* name;
    std::function<void(Spectrum&)> fill;
    const char* warning;
    float min;
    float max;
    float flux;
  };
  const Case kCases[] = {
      {"cleared record", [](Spectrum&) {},
       "warning spectrum 0 has min=max=0.000000\n", 0.0f, 0.0f, 0.0f},
      {"all bins 5 with an identifier",
       [](Spectrum& s) {
         for (float& v : s.m_Values) v = 5.0f;
         s.m_Id = 123456789012345ull;
       },
       "warning spectrum 123456789012345 has min=max=5.000000\n", 5.0f, 5.0f,
       2435.0f},
      {"negative constant and the largest identifier",
       [](Spectrum& s) {
         for (float& v : s.m_Values) v = -0.125f;
         s.m_Id = 18446744073709551615ull;
       },
       "warning spectrum 18446744073709551615 has min=max=-0.125000\n", -0.125f,
       -0.125f, -60.875f},
      {"all NaN",
       [](Spectrum& s) {
         for (float& v : s.m_Values) v = kNaN;
         s.m_Id = 7;
       },
       "warning spectrum 7 has min=max="
       "340282346638528859811704183484516925440.000000\n",
       kFloatMax, -kFloatMax, kNaN},
      {"NaN and one finite value",
       [](Spectrum& s) {
         for (float& v : s.m_Values) v = kNaN;
         s.m_Values[200] = 1.5f;
       },
       "warning spectrum 0 has min=max=1.500000\n", 1.5f, 1.5f, kNaN},
  };
  for (const Case& c : kCases) {
    Spectrum s;
    c.fill(s);
    // A copy to check that the warning path leaves each bin as it was.
    Spectrum before = s;
    // Console text goes into the capture until it is destroyed at the end of the iteration, so
    // each case sees only its own output.
    tarvex_test::ConsoleCapture console;
    s.NormalizeByAmplitude();
    EXPECT_EQ(console.text(), c.warning) << c.name;
    EXPECT_EQ(std::memcmp(s.m_Values, before.m_Values, sizeof(s.m_Values)), 0)
        << c.name << ": bins must stay";
    EXPECT_TRUE(SameFloat(s.m_Min, c.min)) << c.name << ": m_Min";
    EXPECT_TRUE(SameFloat(s.m_Max, c.max)) << c.name << ": m_Max";
    EXPECT_TRUE(SameFloat(s.m_Flux, c.flux)) << c.name << ": m_Flux";
  }
}

// The range here is 4 - 2 = 2, and each bin is divided by it without subtracting the minimum, so
// bin 0 becomes 1 rather than 0; the flux stays the sum before dividing.
TEST(SpectrumTest, NormalizeByAmplitudeDividesByRangeWithoutShift) {
  Spectrum s;
  for (int i = 0; i < kBins; ++i) {
    s.m_Values[i] = 2.0f + 2.0f * static_cast<float>(i) / 486.0f;
  }
  s.m_Values[486] = 4.0f;
  Spectrum before = s;
  tarvex_test::ConsoleCapture console;
  s.NormalizeByAmplitude();
  EXPECT_EQ(console.text(), "");
  EXPECT_EQ(s.m_Values[0], 1.0f);
  EXPECT_EQ(s.m_Values[486], 2.0f);
  for (int i = 0; i < kBins; ++i) {
    ASSERT_TRUE(SameFloat(s.m_Values[i], before.m_Values[i] / 2.0f))
        << "bin " << i;
  }
  EXPECT_EQ(s.m_Min, 2.0f);
  EXPECT_EQ(s.m_Max, 4.0f);
  EXPECT_TRUE(SameFloat(s.m_Flux, DoubleSum(before)));
}

// The reference finds min and max with the same strict comparisons from the same start values, and
// each bin must equal one float division by the float range, bit for bit.
TEST(SpectrumTest, NormalizeByAmplitudeDividesInFloat) {
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    Spectrum s;
    FillRandom(s, seed, -37.0f, 1234.5f);
    Spectrum before = s;
    float min = kFloatMax;
    float max = -kFloatMax;
    for (float v : before.m_Values) {
      if (v < min) min = v;
      if (v > max) max = v;
    }
    const float range = max - min;
    tarvex_test::ConsoleCapture console;
    s.NormalizeByAmplitude();
    EXPECT_EQ(console.text(), "") << "seed " << seed;
    for (int i = 0; i < kBins; ++i) {
      ASSERT_TRUE(SameFloat(s.m_Values[i], before.m_Values[i] / range))
          << "seed " << seed << " bin " << i;
    }
    EXPECT_EQ(Bits(s.m_Min), Bits(min)) << "seed " << seed;
    EXPECT_EQ(Bits(s.m_Max), Bits(max)) << "seed " << seed;
    EXPECT_TRUE(SameFloat(s.m_Flux, DoubleSum(before))) << "seed " << seed;
  }
}

TEST(SpectrumTest, NormalizeByAmplitudeWithInfiniteRange) {
  // All +infinity: range is +infinity and every bin becomes NaN.
  Spectrum inf;
  for (float& v : inf.m_Values) v = kInf;
  // The capture stays open for both records, so the check after the second call covers both calls.
  tarvex_test::ConsoleCapture console;
  inf.NormalizeByAmplitude();
  EXPECT_EQ(console.text(), "");
  for (int i = 0; i < kBins; ++i) {
    ASSERT_TRUE(std::isnan(inf.m_Values[i])) << "bin " << i;
  }
  EXPECT_EQ(inf.m_Min, kFloatMax);
  EXPECT_EQ(inf.m_Max, kInf);

  // The subtraction overflows: finite bins become zeros of their sign.
  Spectrum wide;
  // FLT_MAX - (-FLT_MAX) overflows to +infinity in float, a positive range, so no warning; each
  // finite bin divided by infinity is a zero with its own sign, and the untouched bin 4 stays +0.
  wide.m_Values[0] = kFloatMax;
  wide.m_Values[1] = -kFloatMax;
  wide.m_Values[2] = 3.0f;
  wide.m_Values[3] = -3.0f;
  wide.NormalizeByAmplitude();
  EXPECT_EQ(console.text(), "");
  EXPECT_EQ(Bits(wide.m_Values[0]), Bits(0.0f));
  EXPECT_EQ(Bits(wide.m_Values[1]), Bits(-0.0f));
  EXPECT_EQ(Bits(wide.m_Values[2]), Bits(0.0f));
  EXPECT_EQ(Bits(wide.m_Values[3]), Bits(-0.0f));
  EXPECT_EQ(Bits(wide.m_Values[4]), Bits(0.0f));
}

// A flux of 0 stops NormalizeByFlux before any division or message, and min and max keep the
// cleared 0 and 1 instead of being recomputed.
TEST(SpectrumTest, NormalizeByFluxOfClearedRecordReturnsAtOnce) {
  Spectrum s;
  tarvex_test::ConsoleCapture console;
  s.NormalizeByFlux();
  EXPECT_EQ(console.text(), "");
  ExpectCleared(s);
}

TEST(SpectrumTest, NormalizeByFluxWithNegativeSumOnlyUpdatesFlux) {
  Spectrum s;
  // Bins drawn from -10 to 1 sum below zero, which the last check confirms.
  FillRandom(s, 3, -10.0f, 1.0f);
  // Values no bin holds, so unchanged min and max show they were not recomputed.
  s.m_Min = 7.0f;
  s.m_Max = 9.0f;
  Spectrum before = s;
  s.NormalizeByFlux();
  EXPECT_EQ(std::memcmp(s.m_Values, before.m_Values, sizeof(s.m_Values)), 0);
  EXPECT_EQ(s.m_Min, 7.0f);
  EXPECT_EQ(s.m_Max, 9.0f);
  EXPECT_TRUE(SameFloat(s.m_Flux, DoubleSum(before)));
  EXPECT_LT(s.m_Flux, 0.0f);
}

// The divisor is the float flux widened to double times 0.001; each bin is divided in double and
// rounded once to float, and min and max are then found from the new bins. m_Flux keeps the sum
// from before dividing, while the new bins add up to about 1000.
TEST(SpectrumTest, NormalizeByFluxDividesByAThousandthInDouble) {
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    Spectrum s;
    FillRandom(s, seed, -5.0f, 300.0f);
    Spectrum before = s;
    const float flux = DoubleSum(before);
    const double divisor = static_cast<double>(flux) * 0.001;
    s.NormalizeByFlux();
    float min = kFloatMax;
    float max = -kFloatMax;
    double sum = 0.0;
    for (int i = 0; i < kBins; ++i) {
      const float want =
          static_cast<float>(static_cast<double>(before.m_Values[i]) / divisor);
      ASSERT_TRUE(SameFloat(s.m_Values[i], want))
          << "seed " << seed << " bin " << i;
      if (want < min) min = want;
      if (want > max) max = want;
      sum += want;
    }
    EXPECT_TRUE(SameFloat(s.m_Flux, flux)) << "seed " << seed;
    EXPECT_EQ(Bits(s.m_Min), Bits(min)) << "seed " << seed;
    EXPECT_EQ(Bits(s.m_Max), Bits(max)) << "seed " << seed;
    EXPECT_NEAR(sum, 1000.0, 1e-3) << "seed " << seed;

    // A second call divides by about 1.
    Spectrum once = s;
    s.NormalizeByFlux();
    EXPECT_NEAR(s.m_Flux, 1000.0f, 1e-3f) << "seed " << seed;
    for (int i = 0; i < kBins; ++i) {
      ASSERT_NEAR(s.m_Values[i], once.m_Values[i],
                  std::fabs(once.m_Values[i]) * 1e-5f + 1e-7f)
          << "seed " << seed << " bin " << i;
    }
  }
}

TEST(SpectrumTest, NormalizeByFluxUsesTheFloatFlux) {
  // The double sum 4.87e39 rounds to a float +infinity: the bins become +0.
  Spectrum s;
  for (float& v : s.m_Values) v = 1e37f;
  // The infinite flux is not rejected; 1e37 divided by infinity gives +0 in each bin, so min and
  // max are both +0.
  s.NormalizeByFlux();
  EXPECT_EQ(s.m_Flux, kInf);
  for (int i = 0; i < kBins; ++i) {
    ASSERT_EQ(Bits(s.m_Values[i]), Bits(0.0f)) << "bin " << i;
  }
  EXPECT_EQ(Bits(s.m_Min), Bits(0.0f));
  EXPECT_EQ(Bits(s.m_Max), Bits(0.0f));
}

TEST(SpectrumTest, NormalizeByFluxWithNonFiniteFlux) {
  // +infinity: finite bins become zeros of their own sign, infinite ones NaN.
  Spectrum inf;
  for (float& v : inf.m_Values) v = 3.0f;
  inf.m_Values[0] = kInf;
  inf.m_Values[1] = -2.0f;
  // One infinite bin makes the flux +infinity; infinity over infinity gives NaN, -2 gives -0 and
  // each 3 gives +0.
  inf.NormalizeByFlux();
  EXPECT_EQ(inf.m_Flux, kInf);
  EXPECT_TRUE(std::isnan(inf.m_Values[0]));
  EXPECT_EQ(Bits(inf.m_Values[1]), Bits(-0.0f));
  for (int i = 2; i < kBins; ++i) {
    ASSERT_EQ(Bits(inf.m_Values[i]), Bits(0.0f)) << "bin " << i;
  }
  // Of the zeros the first, -0, stays both minimum and maximum.
  EXPECT_EQ(Bits(inf.m_Min), Bits(-0.0f));
  EXPECT_EQ(Bits(inf.m_Max), Bits(-0.0f));

  // NaN: every bin becomes NaN, and min/max keep their start values.
  Spectrum nan;
  for (float& v : nan.m_Values) v = 1.0f;
  nan.m_Values[17] = kNaN;
  nan.NormalizeByFlux();
  // A NaN bin makes the flux NaN, which does not stop the division, and no NaN bin then replaces
  // the start values of min and max.
  EXPECT_TRUE(std::isnan(nan.m_Flux));
  for (int i = 0; i < kBins; ++i) {
    ASSERT_TRUE(std::isnan(nan.m_Values[i])) << "bin " << i;
  }
  EXPECT_EQ(nan.m_Min, kFloatMax);
  EXPECT_EQ(nan.m_Max, -kFloatMax);
}

// IsEmpty stays true with nonzero bins, index, type and m_Z, and turns false for any nonzero
// identifier, including one with only the top bit set.
TEST(SpectrumTest, IsEmptyLooksAtIdentifierOnly) {
  Spectrum s;
  FillRandom(s, 11, 1.0f, 2.0f);
  s.m_Index = 12;
  s.m_Type = 4;
  s.m_Z = 0.5;
  s.m_Id = 0;
  EXPECT_TRUE(s.IsEmpty());
  s.m_Id = 1;
  EXPECT_FALSE(s.IsEmpty());
  s.m_Id = 1ull << 63;
  EXPECT_FALSE(s.IsEmpty());
  Spectrum cleared;
  // An identifier set on an otherwise cleared record is enough to make it non-empty.
  cleared.m_Id = 0x0001000200400000ull;
  EXPECT_FALSE(cleared.IsEmpty());
}

// Each bin must be finite and below about 1e12 in magnitude: 999999995904 and 1000000061440 are
// the floats on either side of 1e12, so the limit lies between them. m_Min, m_Max, m_Z and m_Flux
// are rejected when NaN or infinite but accepted at the largest float (1e300 for m_Z), even with
// min above max. The last case lists fields and padding that do not affect the result.
TEST(SpectrumTest, CheckConsistencyCases) {
  struct Case {
    const char* name;
    std::function<void(Spectrum&)> change;
    bool consistent;
  };
  const Case kCases[] = {
      {"cleared", [](Spectrum&) {}, true},
      {"bin 999999995904", [](Spectrum& s) { s.m_Values[3] = 999999995904.0f; },
       true},
      {"bin -999999995904",
       [](Spectrum& s) { s.m_Values[3] = -999999995904.0f; }, true},
      {"bin 1000000061440",
       [](Spectrum& s) { s.m_Values[3] = 1000000061440.0f; }, false},
      {"bin -1000000061440",
       [](Spectrum& s) { s.m_Values[3] = -1000000061440.0f; }, false},
      {"bin 1e13", [](Spectrum& s) { s.m_Values[0] = 1.0e13f; }, false},
      {"bin -2e12", [](Spectrum& s) { s.m_Values[250] = -2.0e12f; }, false},
      {"largest finite bin", [](Spectrum& s) { s.m_Values[9] = kFloatMax; },
       false},
      {"NaN first bin", [](Spectrum& s) { s.m_Values[0] = kNaN; }, false},
      {"NaN last bin", [](Spectrum& s) { s.m_Values[486] = kNaN; }, false},
      {"+infinity bin", [](Spectrum& s) { s.m_Values[100] = kInf; }, false},
      {"-infinity bin", [](Spectrum& s) { s.m_Values[486] = -kInf; }, false},
      {"NaN m_Min", [](Spectrum& s) { s.m_Min = kNaN; }, false},
      {"infinite m_Min", [](Spectrum& s) { s.m_Min = -kInf; }, false},
      {"NaN m_Max", [](Spectrum& s) { s.m_Max = kNaN; }, false},
      {"infinite m_Max", [](Spectrum& s) { s.m_Max = kInf; }, false},
      {"NaN m_Z",
       [](Spectrum& s) { s.m_Z = std::numeric_limits<double>::quiet_NaN(); },
       false},
      {"infinite m_Z",
       [](Spectrum& s) { s.m_Z = std::numeric_limits<double>::infinity(); },
       false},
      {"huge finite m_Z", [](Spectrum& s) { s.m_Z = 1e300; }, true},
      {"NaN m_Flux", [](Spectrum& s) { s.m_Flux = kNaN; }, false},
      {"infinite m_Flux", [](Spectrum& s) { s.m_Flux = kInf; }, false},
      {"huge m_Min, m_Max and m_Flux",
       [](Spectrum& s) {
         s.m_Min = kFloatMax;
         s.m_Max = -kFloatMax;
         s.m_Flux = kFloatMax;
       },
       true},
      {"subnormal and negative zero bins",
       [](Spectrum& s) {
         s.m_Values[1] = std::numeric_limits<float>::denorm_min();
         s.m_Values[2] = -0.0f;
       },
       true},
      {"fields that are not examined",
       [](Spectrum& s) {
         s.m_Id = ~0ull;
         s.m_Type = -1;
         s.m_Index = 123456;
         s.m_SamplesRead = -5;
         s.m_BadPixelFlag = 255;
         auto* bytes = reinterpret_cast<unsigned char*>(&s);
         for (const Range& r : kPadding) {
           for (std::size_t i = r.begin; i < r.end; ++i) bytes[i] = 0xFF;
         }
       },
       true},
  };
  for (const Case& c : kCases) {
    Spectrum s;
    c.change(s);
    Spectrum before = s;
    // Besides the verdict, the whole record, padding included, must be byte for byte as it was
    // before the call.
    EXPECT_EQ(s.CheckConsistency(), c.consistent) << c.name;
    EXPECT_EQ(std::memcmp(&s, &before, sizeof(Spectrum)), 0)
        << c.name << ": the record must not change";
  }
}

}  // namespace
