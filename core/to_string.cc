// ToString: the text of a default-state std::ostringstream, without one.
//
// std::to_chars with a precision formats exactly as printf's %.*g in the C
// locale, which is what the stream's num_put does for a float widened to
// double; integers have one decimal form in both. Only the rarely used width
// goes through a real stream.
//
// Floats between 2^-15 and 2^20 in magnitude, which is nearly every value of
// the colour and vector-field files, take a shorter exact road: the value
// times a power of ten is formed as an exact binary fraction in 64 bits and
// rounded half to even to six digits, as printf rounds.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

#include "core/helpers.h"

namespace {

// Enough for "-1.23457e-308" and for twenty decimal digits.
constexpr int kBufferSize = 32;

constexpr std::uint64_t kPow5[11] = {
    1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125, 9765625};

// "000" to "999".
struct ThreeDigits {
  char text[1000][3];
  constexpr ThreeDigits() : text() {
    for (int i = 0; i < 1000; ++i) {
      text[i][0] = static_cast<char>('0' + i / 100);
      text[i][1] = static_cast<char>('0' + i / 10 % 10);
      text[i][2] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr ThreeDigits kThreeDigits;

// Writes %.6g of `value` when |value| lies in [2^-15, 2^20) and its text
// needs no exponent; returns the length, or 0 to leave it to to_chars.
int FormatFloatFast(char* buffer, float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127;
  if (exponent < -15 || exponent > 19) return 0;
  // value = mantissa * 2^(exponent - 23), exactly.
  const std::uint64_t mantissa = (bits & 0x7FFFFF) | 0x800000;
  // floor(log10(2^exponent)); the value's own decimal exponent is this or
  // one more.
  const int guess = (exponent * 1233) >> 12;
  int scale = 5 - guess;  // value * 10^scale holds six or seven digits
  std::uint64_t whole = 0;
  std::uint64_t rest = 0;
  int shift = 0;
  for (int attempt = 0; attempt < 2; ++attempt, --scale) {
    if (scale < 0 || scale > 10) return 0;
    // value * 10^scale = mantissa * 5^scale / 2^shift, exactly.
    const std::uint64_t numerator = mantissa * kPow5[scale];
    shift = 23 - exponent - scale;
    if (shift < 1 || shift > 63) return 0;
    whole = numerator >> shift;
    rest = numerator & ((std::uint64_t{1} << shift) - 1);
    if (whole < 1000000) break;
  }
  if (whole < 100000 || whole >= 1000000) return 0;
  // Round half to even to six digits.
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
  // Decimal exponent of the first digit.
  int decimal_exponent = 5 - scale;
  if (whole == 1000000) {
    whole = 100000;
    ++decimal_exponent;
  }
  if (decimal_exponent < -4 || decimal_exponent > 5) return 0;

  char six[6];
  std::memcpy(six, kThreeDigits.text[whole / 1000], 3);
  std::memcpy(six + 3, kThreeDigits.text[whole % 1000], 3);
  int significant = 6;
  while (significant > 1 && six[significant - 1] == '0') --significant;

  char* out = buffer;
  if ((bits >> 31) != 0) *out++ = '-';
  if (decimal_exponent >= 0) {
    const int whole_digits = decimal_exponent + 1;
    std::memcpy(out, six, static_cast<std::size_t>(whole_digits));
    out += whole_digits;
    if (significant > whole_digits) {
      *out++ = '.';
      const int fraction = significant - whole_digits;
      std::memcpy(out, six + whole_digits, static_cast<std::size_t>(fraction));
      out += fraction;
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int z = -1; z > decimal_exponent; --z) *out++ = '0';
    std::memcpy(out, six, static_cast<std::size_t>(significant));
    out += significant;
  }
  return static_cast<int>(out - buffer);
}

int FormatFloat(char* buffer, float value) {
  if (value == 0.0f) {
    if (std::signbit(value)) {
      buffer[0] = '-';
      buffer[1] = '0';
      return 2;
    }
    buffer[0] = '0';
    return 1;
  }
  const int length = FormatFloatFast(buffer, value);
  if (length != 0) return length;
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + kBufferSize, static_cast<double>(value),
                    std::chars_format::general, 6);
  return static_cast<int>(result.ptr - buffer);
}

template <typename T>
int FormatInto(char* buffer, T value) {
  if constexpr (std::is_same_v<T, float>) {
    return FormatFloat(buffer, value);
  } else {
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + kBufferSize, value);
    return static_cast<int>(result.ptr - buffer);
  }
}

template <typename T>
std::string WithWidth(T value, int width) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream.fill('0');
  stream.width(width);
  stream << value;
  return stream.str();
}

}  // namespace

template <typename T>
std::string ToString(T value, int width) {
  if (width != -1) return WithWidth(value, width);
  char buffer[kBufferSize];
  return std::string(buffer,
                     static_cast<std::size_t>(FormatInto(buffer, value)));
}

template std::string ToString<std::uint64_t>(std::uint64_t, int);
template std::string ToString<float>(float, int);
template std::string ToString<std::int32_t>(std::int32_t, int);
template std::string ToString<std::uint16_t>(std::uint16_t, int);

void AppendToString(std::string& out, float value) {
  char buffer[kBufferSize];
  out.append(buffer, static_cast<std::size_t>(FormatInto(buffer, value)));
}

char* AppendToString(char* out, float value) {
  // The short road writes nothing unless it writes the whole text, and
  // then at most kMaxFloatTextLength bytes; to_chars gets room of its own.
  int length = FormatFloatFast(out, value);
  if (length != 0) return out + length;
  char buffer[kBufferSize];
  length = FormatFloat(buffer, value);
  std::memcpy(out, buffer, static_cast<std::size_t>(length));
  return out + length;
}
