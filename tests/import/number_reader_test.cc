/*
 * Checks ReadNumber against `std::istringstream` extraction, which serves as the oracle. Each text
 * is read both ways as int32, int64, float and double. Where the stream succeeds, the value bits
 * and end position must match; where it fails, ReadNumber must fail too and leave the value and
 * position untouched. Hand-picked texts cover signs, blanks, overflow and exponent extremes, and
 * 50000 random texts from a fixed seed cover the rest. Further tests check that consecutive reads
 * share the position and that IsStreamSpace accepts exactly six bytes.
 */
#include "import/number_reader.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace {

// What `std::istringstream(text) >> value` gives: whether it succeeded, the
// value and how far it read.
template <typename T>
struct StreamResult {
  bool ok;
  T value;
  // Characters consumed before the stream stopped; only compared when `ok` is true.
  std::size_t end;
};

template <typename T>
StreamResult<T> ReadWithStream(const std::string& text) {
  std::istringstream in(text);
  // Only compared when the read succeeds, since a failed extraction may overwrite it with 0 or a
  // clamped limit.
  T value{};
  in >> value;
  const bool ok = !in.fail();
  in.clear();
  // The buffer is asked rather than `tellg`, which returns -1 once failbit or eofbit is set; for
  // "12abc" this gives 2.
  const auto end = in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
  return {ok, value, static_cast<std::size_t>(end)};
}

template <typename T>
bool SameValue(T a, T b) {
  // Comparing bits also makes NaNs with equal bits count as the same, which `==` would not.
  return std::memcmp(&a, &b, sizeof(T)) == 0;  // tells -0 from +0
}

// ReadNumber must succeed where the stream does, with the same value and
// end, and fail where it fails, leaving the value and position alone.
template <typename T>
void ExpectReadsLikeStream(const std::string& text) {
  const StreamResult<T> expected = ReadWithStream<T>(text);
  // 42 differs from the 0 a failing stream stores, so an overwritten value shows up.
  const T kSentinel = static_cast<T>(42);
  T value = kSentinel;
  std::size_t pos = 0;
  const bool ok = ReadNumber(text, pos, value);
  ASSERT_EQ(ok, expected.ok) << '"' << text << '"';
  if (ok) {
    EXPECT_TRUE(SameValue(value, expected.value)) << '"' << text << '"';
    EXPECT_EQ(pos, expected.end) << '"' << text << '"';
  } else {
    EXPECT_TRUE(SameValue(value, kSentinel)) << '"' << text << '"';
    // A failed read must not move the caller's position.
    EXPECT_EQ(pos, 0u) << '"' << text << '"';
  }
}

template <typename T>
void ExpectAllReadLikeStream(std::initializer_list<const char*> texts) {
  for (const char* text : texts) ExpectReadsLikeStream<T>(text);
}

TEST(ReadNumberTest, IntegersReadLikeStream) {
  // The bytes before "1" are a separate literal so the hex escape cannot swallow the digit. The
  // texts near 2^31 and 2^63 sit on both sides of each width's limits.
  const auto kTexts = {"0",
                       "123",
                       "  \t\n\v\f\r42 ",
                       "+7",
                       "-7",
                       "-0",
                       "007",
                       "12abc",
                       "12.5",
                       "1e5",
                       "0x12",
                       "+",
                       "-",
                       "+-5",
                       "- 5",
                       "",
                       "   ",
                       "abc",
                       ".5",
                       "\xEF\xBB\xBF"
                       "1",
                       "2147483647",
                       "2147483648",
                       "-2147483648",
                       "-2147483649",
                       "9223372036854775807",
                       "9223372036854775808",
                       "-9223372036854775808",
                       "-9223372036854775809",
                       "99999999999999999999999999",
                       "1,2",
                       "inf",
                       "nan"};
  ExpectAllReadLikeStream<std::int32_t>(kTexts);
  // "2147483648" must fail as int32 but succeed as int64, the same way the stream behaves.
  ExpectAllReadLikeStream<std::int64_t>(kTexts);
}

TEST(ReadNumberTest, FloatsReadLikeStream) {
  // The texts bracket the float and double maxima and their underflow edges. Some have huge
  // exponents offset by leading zeros or extra digits, which must not overflow a naive exponent
  // counter.
  const auto kTexts = {"0",
                       "1.5",
                       "  -2.25x",
                       "+3",
                       "-0",
                       "-0.0",
                       ".5",
                       "-.5",
                       "5.",
                       "1.e5",
                       "1e5",
                       "1E-5",
                       "1e+5",
                       "2.5e3.7",
                       "1.2.3",
                       "1e5e6",
                       "0x12",
                       "0x1p3",
                       "007.50",
                       "1.5,2.5",
                       "+",
                       "-",
                       ".",
                       "+.",
                       "e5",
                       ".e5",
                       "",
                       " ",
                       "abc",
                       "inf",
                       "-inf",
                       "infinity",
                       "nan",
                       "NaN",
                       "INF",
                       "1e39",
                       "-1e39",
                       "3.4028234e38",
                       "3.4028236e38",
                       "1e308",
                       "1e309",
                       "-1e400",
                       "1e-45",
                       "123456789012345678901234567890",
                       "0.1",
                       "16777217",
                       "9.999999e-39",
                       "7e-46",
                       "7.1e-46",
                       "-1e-50",
                       "2.4703282292062327e-324",
                       "2.4703282292062328e-324",
                       "-1e-400",
                       "0.000001e-99999999999999999999",
                       "1000000e-99999999999999999999",
                       "0.0000001e+99999999999999999999",
                       "1e+99999999999999999999",
                       "0e99999"};
  ExpectAllReadLikeStream<float>(kTexts);
  ExpectAllReadLikeStream<double>(kTexts);
}

// Reads go on from where the last one ended, as on one stream.
TEST(ReadNumberTest, ConsecutiveFieldsShareThePosition) {
  const std::string text = "12 -3.5e1x";
  std::size_t pos = 0;
  std::int64_t id = 0;
  double z = 0;
  std::int32_t next = 9;
  ASSERT_TRUE(ReadNumber(text, pos, id));
  EXPECT_EQ(pos, 2u);
  // Skips the blank and reads "-3.5e1" up to 'x': position 9, value -35.
  ASSERT_TRUE(ReadNumber(text, pos, z));
  EXPECT_EQ(pos, 9u);
  EXPECT_EQ(z, -35.0);
  // 'x' is no number, so `next` keeps 9 and the position stays at 9.
  EXPECT_FALSE(ReadNumber(text, pos, next));
  EXPECT_EQ(pos, 9u);
  EXPECT_EQ(next, 9);
}

// Random number-like texts from a fixed seed: white space, sign, digits, a
// point, an exponent of up to three digits (past both ends of the range)
// and stray bytes anywhere in between.
std::string RandomNumberText(std::mt19937& rng) {
  // `sizeof` counts the closing NUL, so the bound `sizeof - 2` below picks only the nine visible
  // characters.
  const char kStray[] = "+-.eE x\t,";
  auto chance = [&rng](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
  };
  auto digits = [&rng](std::string& out, int max) {
    const int n = std::uniform_int_distribution<int>(0, max)(rng);
    for (int i = 0; i < n; ++i) {
      out += static_cast<char>('0' +
                               std::uniform_int_distribution<int>(0, 9)(rng));
    }
  };
  std::string text;
  if (chance(20)) text += chance(50) ? " " : "\n\t";
  if (chance(40)) text += chance(50) ? '+' : '-';
  digits(text, 5);
  if (chance(50)) text += '.';
  digits(text, 5);
  if (chance(50)) {
    text += chance(50) ? 'e' : 'E';
    if (chance(50)) text += chance(50) ? '+' : '-';
    digits(text, 3);
  }
  const int strays = std::uniform_int_distribution<int>(0, 2)(rng);
  for (int i = 0; i < strays; ++i) {
    // The bound is inclusive, so a stray may also be appended at the end.
    const std::size_t at =
        std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
    const std::size_t which =
        std::uniform_int_distribution<std::size_t>(0, sizeof(kStray) - 2)(rng);
    text.insert(at, 1, kStray[which]);
  }
  // Digits after the strays let a number resume past a stray, as in "1x23".
  if (chance(30)) digits(text, 2);
  return text;
}

TEST(ReadNumberTest, RandomTextsReadLikeStream) {
  // A fixed seed keeps every failure repeatable.
  std::mt19937 rng(20111109);
  for (int i = 0; i < 50000; ++i) {
    const std::string text = RandomNumberText(rng);
    ExpectReadsLikeStream<std::int32_t>(text);
    ExpectReadsLikeStream<std::int64_t>(text);
    ExpectReadsLikeStream<float>(text);
    ExpectReadsLikeStream<double>(text);
    // Stops at the first failing text instead of reporting thousands.
    if (HasFailure()) break;
  }
}

TEST(ReadNumberTest, StreamSpaceIsTheSixClassicBytes) {
  int count = 0;
  // Every byte value is tried, so a seventh accepted byte would change the count.
  for (int c = 0; c < 256; ++c)
    count += IsStreamSpace(static_cast<char>(c)) ? 1 : 0;
  EXPECT_EQ(count, 6);
  for (char c : std::string(" \t\n\v\f\r"))
    EXPECT_TRUE(IsStreamSpace(c)) << int{c};
}

}  // namespace
