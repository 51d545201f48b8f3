// The float text of ToString and AppendToString against a default-state
// std::ostringstream, over values chosen to break a shortcut: a sweep over
// all bit patterns, colour values, exact rounding ties and the edges of
// the six-digit and fixed-notation ranges.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/helpers.h"

namespace {

std::string StreamText(float value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

std::string Hex(float value) {
  std::ostringstream out;
  out << "0x" << std::hex << std::bit_cast<std::uint32_t>(value);
  return out.str();
}

// Checks both entry points; returns the number of mismatches (at most a
// few are reported).
int Mismatches(const std::vector<float>& values) {
  int bad = 0;
  std::string appended = "x";
  for (float v : values) {
    const std::string expected = StreamText(v);
    appended.resize(1);
    AppendToString(appended, v);
    if (ToString(v) != expected || appended != "x" + expected) {
      if (++bad <= 5) {
        ADD_FAILURE() << Hex(v) << ": ToString " << ToString(v)
                      << ", AppendToString " << appended.substr(1)
                      << ", stream " << expected;
      }
    }
  }
  return bad;
}

TEST(ToStringParity, SweepOverAllBitPatterns) {
  std::vector<float> values;
  // A stride prime to every power of two reaches every exponent and
  // mantissa pattern.
  for (std::uint64_t word = 0; word < (std::uint64_t{1} << 32); word += 4099) {
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(word)));
  }
  EXPECT_EQ(Mismatches(values), 0);
}

TEST(ToStringParity, ColourValues) {
  // Quotients of errors by their maximum, as in the colour file.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> error(0.0f, 5e6f);
  std::vector<float> values;
  for (int i = 0; i < 200000; ++i) {
    const float top = error(rng) + 1.0f;
    values.push_back(error(rng) / 5e6f);
    values.push_back(std::fmin(error(rng), top) / top);
  }
  EXPECT_EQ(Mismatches(values), 0);
}

TEST(ToStringParity, ExactTiesRoundHalfToEven) {
  // j / 2^k with j * 5^k a seven-digit number ending in 5: its exact
  // decimal value lies halfway between two six-digit texts.
  std::vector<float> values;
  std::uint64_t pow5 = 1;
  for (int k = 1; k <= 10; ++k) {
    pow5 *= 5;
    const std::uint64_t first = (1000000 + pow5 - 1) / pow5;
    const std::uint64_t end = 10000000 / pow5;
    const std::uint64_t stride = k <= 2 ? 7 : 1;
    for (std::uint64_t j = first | 1; j < end; j += 2 * stride) {
      const float v = std::ldexp(static_cast<float>(j), -k);
      values.push_back(v);
      values.push_back(-v);
    }
  }
  // Seven-digit integers ending in 5 (exponent form).
  for (std::uint32_t j = 1000005; j < 10000000; j += 9990) {
    values.push_back(static_cast<float>(j));
  }
  ASSERT_GT(values.size(), 100000u);
  EXPECT_EQ(Mismatches(values), 0);
  EXPECT_EQ(ToString(0.0009765625f), "0.000976562");
  EXPECT_EQ(ToString(0.0029296875f), "0.00292969");
}

TEST(ToStringParity, EdgesOfTheRanges) {
  // Each edge and a run of floats on both sides of it.
  const float edges[] = {1e-5f,   1e-4f,      9.999995e-5f, 0.001f,
                         0.1f,    0.9999995f, 1.0f,         9.999995f,
                         10.0f,   99999.95f,  99999.5f,     999999.5f,
                         1e6f,    1048576.0f, 0x1p-15f,     0x1p-16f,
                         0x1p20f, 0x1p19f,    0.5f,         2.0f};
  std::vector<float> values;
  for (float edge : edges) {
    for (float v : {edge, -edge}) {
      float below = v;
      float above = v;
      for (int i = 0; i < 300; ++i) {
        values.push_back(below);
        values.push_back(above);
        below = std::nextafter(below, -std::numeric_limits<float>::infinity());
        above = std::nextafter(above, std::numeric_limits<float>::infinity());
      }
    }
  }
  const float specials[] = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::max()};
  values.insert(values.end(), std::begin(specials), std::end(specials));
  EXPECT_EQ(Mismatches(values), 0);
}

}  // namespace
