#include "import/downsample.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "gtest/gtest.h"

namespace {

constexpr float kUntouched = 7.0f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Samples 0.25 * (i % 13): every mean of them is exact in single precision.
std::vector<float> Ramp(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = 0.25f * (i % 13);
  return samples;
}

Spectrum FilledWith(float value) {
  Spectrum spectrum;
  for (float& bin : spectrum.m_Values) bin = value;
  return spectrum;
}

// With the readers' arguments (487 bins, 3 passes) bin k is the mean of
// samples 8k to 8k+7, the bins after count / 8 are 0, and samples from
// 8 * (count / 8) on play no part: they are NaN here to show it.
TEST(DownsamplePairwiseTest, ReaderArguments) {
  struct Case {
    std::size_t count;
    std::size_t filled_bins;
  };
  const Case kCases[] = {
      {3900, 487}, {3903, 487}, {1952, 244}, {1951, 243}, {487, 60}};
  for (const Case& c : kCases) {
    std::vector<float> samples = Ramp(c.count);
    const std::vector<float> original = samples;
    for (std::size_t i = 8 * c.filled_bins; i < c.count; ++i) samples[i] = kNaN;
    Spectrum spectrum = FilledWith(kUntouched);
    DownsamplePairwise(samples.data(), c.count, &spectrum, 487, 3);
    for (std::size_t k = 0; k < Spectrum::kNumBins; ++k) {
      float expected = 0.0f;
      if (k < c.filled_bins) {
        double sum = 0.0;
        for (std::size_t i = 8 * k; i < 8 * k + 8; ++i) sum += original[i];
        expected = static_cast<float>(sum / 8);
      }
      ASSERT_EQ(spectrum.m_Values[k], expected) << c.count << " bin " << k;
    }
  }
}

// Calls that fail a guard leave every bin as it was.
TEST(DownsamplePairwiseTest, GuardsLeaveBinsAlone) {
  struct Case {
    const char* name;
    bool null_samples;
    bool null_spectrum;
    std::uint64_t count;
    std::uint64_t bins;
    std::uint64_t passes;
  };
  const Case kCases[] = {
      {"null samples", true, false, 3900, 487, 3},
      {"null spectrum", false, true, 3900, 487, 3},
      {"count 0", false, false, 0, 1, 3},
      {"count 1", false, false, 1, 1, 1},
      {"bins 0", false, false, 3900, 0, 3},
      {"486 samples for 487 bins", false, false, 486, 487, 3},
      {"passes 0", false, false, 3900, 487, 0},
      {"3904 samples leave 488 values", false, false, 3904, 487, 3},
      {"10 samples, 1 pass, 4 bins", false, false, 10, 4, 1},
  };
  for (const Case& c : kCases) {
    std::vector<float> samples = Ramp(4000);
    Spectrum spectrum = FilledWith(kUntouched);
    DownsamplePairwise(c.null_samples ? nullptr : samples.data(), c.count,
                       c.null_spectrum ? nullptr : &spectrum, c.bins, c.passes);
    for (std::size_t k = 0; k < Spectrum::kNumBins; ++k) {
      ASSERT_EQ(spectrum.m_Values[k], kUntouched) << c.name << " bin " << k;
    }
    EXPECT_EQ(samples, Ramp(4000)) << c.name;
  }
}

// The passes take means of neighbours level by level in single precision,
// which differs from one mean of all eight: 16777216 + 1 rounds to 16777216.
TEST(DownsamplePairwiseTest, EightSamplesOneBinIsThreeLevelsOfPairMeans) {
  float samples[8] = {16777216.0f, 1.0f, 3.0f, 5.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  Spectrum spectrum = FilledWith(kUntouched);
  DownsamplePairwise(samples, 8, &spectrum, 1, 3);
  EXPECT_EQ(spectrum.m_Values[0], 2097153.0f);  // the plain mean: 2097153.125
  EXPECT_EQ(spectrum.m_Values[1], kUntouched);
}

TEST(DownsamplePairwiseTest, OnePassDropsOddLastSampleAndTouchesOnlyBins) {
  float samples[9] = {1, 3, 5, 7, 9, 11, 13, 15, 1000};
  Spectrum spectrum = FilledWith(kUntouched);
  DownsamplePairwise(samples, 9, &spectrum, 6, 1);
  const float kExpected[7] = {2, 6, 10, 14, 0, 0, kUntouched};
  for (std::size_t k = 0; k < 7; ++k) {
    EXPECT_EQ(spectrum.m_Values[k], kExpected[k]) << "bin " << k;
  }
}

// Past 63 passes nothing is left of the samples, and the bins become 0.
TEST(DownsamplePairwiseTest, MoreThan63PassesZeroTheBins) {
  for (std::uint64_t passes : {std::uint64_t{64}, std::uint64_t{1000}}) {
    std::vector<float> samples = Ramp(3900);
    Spectrum spectrum = FilledWith(kUntouched);
    DownsamplePairwise(samples.data(), 3900, &spectrum, 487, passes);
    EXPECT_EQ(spectrum.m_Values[0], 0.0f) << passes;
    EXPECT_EQ(spectrum.m_Values[486], 0.0f) << passes;
  }
}

}  // namespace
