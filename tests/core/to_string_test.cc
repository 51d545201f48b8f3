// Tests of ToString and AppendToString: literal forms, and parity with a
// default-state std::ostringstream in the classic locale over many values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/helpers.h"

namespace {

// What a fresh stream in its default state writes.
template <typename T>
std::string StreamText(T value, int width = -1) {
  // The reference: the classic locale makes the result independent of the global locale, and with
  // a width the fill is '0' under the default right adjustment, which puts zeros before the sign,
  // as in "00-5". Width -1 leaves the stream's width unset; other widths not above the text's
  // length add nothing.
  std::ostringstream out;
  out.imbue(std::locale::classic());
  if (width != -1) {
    out.fill('0');
    out.width(width);
  }
  out << value;
  return out.str();
}

// Failure messages show a float as its hex bit pattern, so NaN payloads, signs of zero and
// subnormals can be told apart.
std::string Describe(float f) {
  std::ostringstream out;
  out << "0x" << std::hex << std::bit_cast<std::uint32_t>(f);
  return out.str();
}
template <typename T>
std::string Describe(T v) {
  return std::to_string(v);
}

// Compares ToString with the stream for every value and width; reports the
// first few differences and their number.
template <typename T>
void ExpectParity(const std::vector<T>& values, int width = -1) {
  // Only the first 20 mismatches are reported, so a systematic difference over hundreds of
  // thousands of values stays readable; the final count covers all of them.
  int failures = 0;
  for (T v : values) {
    const std::string got = ToString(v, width);
    const std::string want = StreamText(v, width);
    if (got != want) {
      if (++failures <= 20) {
        ADD_FAILURE() << "value " << Describe(v) << " width " << width
                      << ": got \"" << got << "\", want \"" << want << "\"";
      }
    }
  }
  EXPECT_EQ(failures, 0) << "of " << values.size() << " values";
}

// Values near the choices of the stream's default six-significant-digit format: 123456 stays fixed
// but 1234567 becomes 1.23457e+06, 0.0001 stays fixed but 1e-05 does not, 999999.5 rounds up to
// 1e+06; plus zeros, limits, infinities and NaNs with various payloads and signs.
std::vector<float> SpecialFloats() {
  using L = std::numeric_limits<float>;
  std::vector<float> v = {0.0f,
                          -0.0f,
                          1.0f,
                          -1.0f,
                          -2.0f,
                          0.5f,
                          0.1f,
                          1.0f / 3.0f,
                          std::sqrt(8.0f),
                          123456.0f,
                          1234567.0f,
                          1.5e7f,
                          0.0001f,
                          2.5e-5f,
                          999999.5f,
                          999999.4f,
                          999999.0f,
                          1000000.0f,
                          0.000099999f,
                          9.999995e-5f,
                          9.9999949e-5f,
                          9.9999951e-5f,
                          1e-5f,
                          1e-4f,
                          99999.95f,
                          99999.94f,
                          9999995.0f,
                          0.00001f,
                          L::max(),
                          -L::max(),
                          L::min(),
                          -L::min(),
                          L::denorm_min(),
                          -L::denorm_min(),
                          L::epsilon(),
                          L::infinity(),
                          -L::infinity(),
                          L::quiet_NaN(),
                          -L::quiet_NaN(),
                          L::signaling_NaN(),
                          std::bit_cast<float>(0x7FC00001u),
                          std::bit_cast<float>(0xFFFFFFFFu),
                          std::bit_cast<float>(0x007FFFFFu),
                          16777216.0f,
                          16777217.0f,
                          4294967296.0f,
                          1e38f,
                          1e-38f,
                          1e-45f,
                          3.4e38f,
                          0.3f,
                          2.675f,
                          1.0000005f,
                          0.12345649f,
                          0.12345651f};
  // Powers of ten and the neighbours of their rounding boundaries.
  for (int e = -45; e <= 38; ++e) {
    // For each decimal exponent across float's range, mantissas such as 9.999995 and 1.000005 sit
    // on the rounding boundary at six significant digits; the double product is rounded once to
    // float.
    const double p = std::pow(10.0, e);
    for (double m :
         {1.0, 9.999995, 9.999994, 9.999996, 9.9999949, 9.9999951, 1.000005,
          1.0000049, 1.0000051, 5.0, 2.5, 9.99999, 9.999999}) {
      const float f = static_cast<float>(m * p);
      // Each value, and the floats just below and above it, goes in with both signs.
      for (float g :
           {f, std::nextafter(f, 0.0f), std::nextafter(f, L::infinity())}) {
        v.push_back(g);
        v.push_back(-g);
      }
    }
  }
  return v;
}

// Six significant digits with trailing zeros dropped, an exponent of at least two digits, the sign
// kept on -0, and lowercase inf.
TEST(ToStringTest, FloatForms) {
  struct Case {
    float value;
    const char* text;
  };
  const Case kCases[] = {
      {0.0f, "0"},
      {1.0f, "1"},
      {-2.0f, "-2"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.333333"},
      {2.8284271f, "2.82843"},
      {123456.0f, "123456"},
      {1234567.0f, "1.23457e+06"},
      {1.5e7f, "1.5e+07"},
      {0.0001f, "0.0001"},
      {2.5e-5f, "2.5e-05"},
      {1e-5f, "1e-05"},
      {999999.5f, "1e+06"},
      {999999.4f, "999999"},
      {0.000099999f, "9.9999e-05"},
      {-0.0f, "-0"},
      {3.4028235e38f, "3.40282e+38"},
      {1e-45f, "1.4013e-45"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ToString(c.value), c.text) << c.text;
  }
}

// Full ranges of each integer type, printed without grouping separators.
TEST(ToStringTest, IntegerForms) {
  EXPECT_EQ(ToString<std::uint64_t>(0), "0");
  EXPECT_EQ(ToString<std::uint64_t>(18446744073709551615ull),
            "18446744073709551615");
  EXPECT_EQ(ToString<std::uint64_t>(1999), "1999");
  EXPECT_EQ(ToString<std::int32_t>(-1), "-1");
  EXPECT_EQ(ToString<std::int32_t>(0), "0");
  EXPECT_EQ(ToString<std::int32_t>(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(ToString<std::int32_t>(2147483647), "2147483647");
  EXPECT_EQ(ToString<std::uint16_t>(0), "0");
  EXPECT_EQ(ToString<std::uint16_t>(65535), "65535");
  EXPECT_EQ(ToString<std::uint16_t>(2011), "2011");
}

// Zeros go before everything, the sign included, so -5 at width 4 is "00-5"; a width no larger
// than the text, zero or negative adds nothing.
TEST(ToStringTest, WidthFillsWithZerosInFrontOfEverything) {
  EXPECT_EQ(ToString<std::int32_t>(42, 5), "00042");
  EXPECT_EQ(ToString<std::int32_t>(-5, 4), "00-5");
  EXPECT_EQ(ToString<std::int32_t>(123456, 3), "123456");
  EXPECT_EQ(ToString<std::int32_t>(123456, 6), "123456");
  EXPECT_EQ(ToString<std::int32_t>(42, 0), "42");
  EXPECT_EQ(ToString<std::int32_t>(42, -2), "42");
  EXPECT_EQ(ToString<std::int32_t>(42, -1), "42");
  EXPECT_EQ(ToString<std::int32_t>(-2147483647 - 1, 12), "0-2147483648");
  EXPECT_EQ(ToString<std::uint64_t>(7, 3), "007");
  EXPECT_EQ(ToString<std::uint64_t>(0, -100), "0");
  EXPECT_EQ(ToString<std::uint16_t>(5, 2), "05");
  EXPECT_EQ(ToString(1.5f, 6), "0001.5");
  EXPECT_EQ(ToString(-1.5f, 6), "00-1.5");
  EXPECT_EQ(ToString(1234567.0f, 12), "01.23457e+06");
  EXPECT_EQ(ToString(std::numeric_limits<float>::infinity(), 5), "00inf");
}

// A locale with a decimal comma and grouped thousands.
struct GroupingPunct : std::numpunct<char> {
  // With this facet, a stream in the global locale would write 1234.5 as "1.234,5" and 1234567 as
  // "1.234.567".
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(ToStringTest, ClassicFormsWhateverTheGlobalLocale) {
  // The locale owns the facet created with new and deletes it. All results are stored and the
  // previous locale restored before any check, so later tests run under the old global locale
  // whatever these checks find.
  const std::locale previous = std::locale::global(
      std::locale(std::locale::classic(), new GroupingPunct));
  const std::string plain_float = ToString(1234.5f);
  const std::string plain_count = ToString<std::uint64_t>(1234567);
  const std::string wide_int = ToString<std::int32_t>(-1234567, 10);
  const std::string wide_float = ToString(1234.5f, 8);
  const std::string wide_count = ToString<std::uint64_t>(1234567, 9);
  std::string appended;
  AppendToString(appended, 0.25f);
  std::locale::global(previous);
  EXPECT_EQ(plain_float, "1234.5");
  EXPECT_EQ(plain_count, "1234567");
  EXPECT_EQ(wide_int, "00-1234567");
  EXPECT_EQ(wide_float, "001234.5");
  EXPECT_EQ(wide_count, "001234567");
  EXPECT_EQ(appended, "0.25");
}

TEST(ToStringParityTest, RandomFloatBitPatterns) {
  // A fixed seed makes the 300000 patterns the same on each run; random bits reach NaNs,
  // infinities and subnormals as well as normal values.
  std::mt19937 rng(20111109);
  std::vector<float> values;
  values.reserve(300000);
  for (int i = 0; i < 300000; ++i) {
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
  }
  ExpectParity(values);
}

TEST(ToStringParityTest, FloatsOfEveryExponent) {
  // Each of the 256 exponent fields, with random mantissas and signs.
  std::mt19937 rng(42);
  std::vector<float> values;
  for (std::uint32_t exponent = 0; exponent < 256; ++exponent) {
    for (int i = 0; i < 400; ++i) {
      // The mask keeps the random sign and mantissa and clears the exponent, which the shift then
      // sets: exponent 0 gives zeros and subnormals, 255 gives infinities and NaNs.
      const std::uint32_t bits = (rng() & 0x807FFFFFu) | (exponent << 23);
      values.push_back(std::bit_cast<float>(bits));
    }
  }
  ExpectParity(values);
}

TEST(ToStringParityTest, SubnormalsWholeNumbersAndBoundaries) {
  std::vector<float> values = SpecialFloats();
  // Bits 1 to 4095 give the smallest subnormals, their negatives and, counting down from
  // 0x00800000, the smallest normal, the largest subnormals.
  for (std::uint32_t bits = 1; bits < 4096; ++bits) {
    values.push_back(std::bit_cast<float>(bits));
    values.push_back(std::bit_cast<float>(0x80000000u | bits));
    values.push_back(std::bit_cast<float>(0x00800000u - bits));
  }
  // Every integer in this range is exact in float and has at most six digits, so each prints
  // without an exponent.
  for (int i = -100000; i <= 100000; ++i) {
    values.push_back(static_cast<float>(i));
  }
  // 2^0 to 2^127 with both signs, and 2^-1 to 2^-128, the last two of which are subnormal.
  for (int k = 0; k < 128; ++k) {
    const float p = std::ldexp(1.0f, k);
    values.push_back(p);
    values.push_back(-p);
    values.push_back(std::ldexp(1.0f, -k - 1));
  }
  ExpectParity(values);
}

TEST(ToStringParityTest, Integers) {
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> u64 = {
      0,
      1,
      9,
      10,
      99,
      100,
      std::numeric_limits<std::uint64_t>::max(),
      std::numeric_limits<std::uint64_t>::max() - 1};
  std::uint64_t p = 1;
  // Each power of ten up to 10^19 and the number just below it, where the digit count changes.
  for (int i = 0; i < 20; ++i, p *= 10) {
    u64.push_back(p);
    u64.push_back(p - 1);
  }
  std::vector<std::int32_t> i32 = {0,
                                   1,
                                   -1,
                                   10,
                                   -10,
                                   std::numeric_limits<std::int32_t>::max(),
                                   std::numeric_limits<std::int32_t>::min()};
  for (int i = 0; i < 20000; ++i) {
    // Shifting by a random amount spreads the values over every digit count; shifting a negative
    // int32 right keeps it negative.
    u64.push_back(rng() >> (rng() % 64));
    i32.push_back(static_cast<std::int32_t>(rng()) >> (rng() % 32));
  }
  std::vector<std::uint16_t> u16;
  // Every uint16 value.
  for (std::uint32_t i = 0; i <= 65535; ++i) {
    u16.push_back(static_cast<std::uint16_t>(i));
  }
  ExpectParity(u64);
  ExpectParity(i32);
  ExpectParity(u16);
}

TEST(ToStringParityTest, Widths) {
  std::vector<float> floats = SpecialFloats();
  // The 55 listed values and the first 5 from the power-of-ten loop.
  floats.resize(60);
  const std::vector<std::int32_t> ints = {
      0,
      5,
      -5,
      42,
      -42,
      123456,
      -123456,
      std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::max()};
  const std::vector<std::uint64_t> u64 = {
      0, 7, 123456, std::numeric_limits<std::uint64_t>::max()};
  const std::vector<std::uint16_t> u16 = {0, 5, 65535};
  // Widths below, at and above the text lengths, including negative ones that must act like no
  // width.
  for (int width : {-1000, -7, -2, -1, 0, 1, 2, 3, 4, 5, 6, 8, 11, 12, 13, 20,
                    21, 25, 40}) {
    ExpectParity(floats, width);
    ExpectParity(ints, width);
    ExpectParity(u64, width);
    ExpectParity(u16, width);
  }
}

// Three forms of AppendToString are checked: appending to a string that already holds text, to an
// empty string, and writing into a char buffer, which returns the end of what it wrote.
TEST(AppendToStringTest, GivesTheSameTextAsToString) {
  std::vector<float> values = SpecialFloats();
  std::mt19937 rng(99);
  for (int i = 0; i < 50000; ++i) {
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
  }
  int failures = 0;
  std::string all;
  std::string expected_all;
  for (float v : values) {
    std::string out = "x=";
    AppendToString(out, v);
    std::string fresh;
    AppendToString(fresh, v);
    // The buffer form writes the same text within kMaxFloatTextLength bytes
    // and nothing after it.
    char buffer[kMaxFloatTextLength + 4];
    // Four bytes beyond kMaxFloatTextLength are prefilled with '#', so a write past the returned
    // end shows up as a changed byte.
    std::memset(buffer, '#', sizeof(buffer));
    const char* end = AppendToString(buffer, v);
    const std::string written(static_cast<const char*>(buffer), end);
    const std::string after(end,
                            static_cast<const char*>(buffer) + sizeof(buffer));
    if (written != ToString(v) || written.size() > kMaxFloatTextLength ||
        after != std::string(after.size(), '#')) {
      if (++failures <= 20) {
        ADD_FAILURE() << "value " << Describe(v) << ": buffer form \""
                      << written << "\"";
      }
    }
    if (out != "x=" + ToString(v) || fresh != ToString(v)) {
      if (++failures <= 20) {
        ADD_FAILURE() << "value " << Describe(v) << ": \"" << out
                      << "\" vs ToString \"" << ToString(v) << "\"";
      }
    }
    // Appending every value to one string checks that repeated appends keep the earlier text.
    AppendToString(all, v);
    all += ',';
    expected_all += ToString(v) + ',';
  }
  EXPECT_EQ(failures, 0);
  // EXPECT_TRUE keeps a failure from printing two strings of tens of thousands of values.
  EXPECT_TRUE(all == expected_all);
}

}  // namespace
