#include "import/number_reader.h"

#include <charconv>
#include <system_error>
#include <type_traits>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns the end of the number that a stream would take for T from `begin`
// (just past a sign, if any) and whether that text forms a number. The
// stream gathers these bytes first and converts them afterwards.
template <typename T>
std::size_t ScanNumberEnd(std::string_view text, std::size_t begin,
                          bool& well_formed) {
  std::size_t i = begin;
  bool digits = false;
  while (i < text.size() && IsDigit(text[i])) {
    digits = true;
    ++i;
  }
  if constexpr (std::is_floating_point_v<T>) {
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && IsDigit(text[i])) {
        digits = true;
        ++i;
      }
    }
    if (digits && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      const std::size_t exponent_begin = i;
      while (i < text.size() && IsDigit(text[i])) ++i;
      // The stream takes "1e" and "1e+" but cannot convert them.
      if (i == exponent_begin) digits = false;
    }
  }
  well_formed = digits;
  return i;
}

// For a well-formed floating-point number (sign removed) that does not fit
// its type: true when it is too large, false when it is too close to 0.
// The two lie hundreds of powers of ten apart, so the power of ten of the
// leading digit tells them apart.
bool IsTooLarge(std::string_view number) {
  constexpr long kExponentCap = 1000000;
  long magnitude = 0;
  std::size_t i = 0;
  while (i < number.size() && number[i] == '0') ++i;
  while (i < number.size() && IsDigit(number[i])) {
    ++magnitude;
    ++i;
  }
  if (magnitude == 0 && i < number.size() && number[i] == '.') {
    ++i;
    while (i < number.size() && number[i] == '0') {
      --magnitude;
      ++i;
    }
  }
  const std::size_t e = number.find_first_of("eE");
  if (e != std::string_view::npos) {
    i = e + 1;
    const bool negative = number[i] == '-';
    if (number[i] == '+' || number[i] == '-') ++i;
    long exponent = 0;
    for (; i < number.size(); ++i) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (number[i] - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

}  // namespace

bool IsStreamSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

template <typename T>
bool ReadNumber(std::string_view text, std::size_t& pos, T& value) {
  std::size_t i = pos;
  while (i < text.size() && IsStreamSpace(text[i])) ++i;
  const std::size_t sign = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;

  bool well_formed = false;
  const std::size_t end = ScanNumberEnd<T>(text, i, well_formed);
  if (!well_formed) return false;

  // std::from_chars takes a '-' but no '+', and would also take words such
  // as "inf" that the scan above has already ruled out.
  const char* first = text.data() + (text[sign] == '-' ? sign : i);
  const char* last = text.data() + end;
  T parsed{};
  std::from_chars_result result;
  if constexpr (std::is_floating_point_v<T>) {
    result = std::from_chars(first, last, parsed, std::chars_format::general);
    // A stream takes a number too close to 0 as a zero of its sign; only
    // one too large fails.
    if (result.ec == std::errc::result_out_of_range && result.ptr == last &&
        !IsTooLarge(text.substr(i, end - i))) {
      parsed = text[sign] == '-' ? -T{0} : T{0};
      result.ec = std::errc();
    }
  } else {
    result = std::from_chars(first, last, parsed, 10);
  }
  if (result.ec != std::errc() || result.ptr != last) return false;

  value = parsed;
  pos = end;
  return true;
}

template bool ReadNumber<std::int32_t>(std::string_view, std::size_t&,
                                       std::int32_t&);
template bool ReadNumber<std::int64_t>(std::string_view, std::size_t&,
                                       std::int64_t&);
template bool ReadNumber<float>(std::string_view, std::size_t&, float&);
template bool ReadNumber<double>(std::string_view, std::size_t&, double&);
