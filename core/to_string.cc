// ToString: the text of a default-state std::ostringstream, without one.
//
// std::to_chars with a precision formats exactly as printf's %.*g in the C
// locale, which is what the stream's num_put does for a float widened to
// double; integers have one decimal form in both. Only the rarely used width
// goes through a real stream.
#include <charconv>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>

#include "core/helpers.h"

namespace {

// Enough for "-1.23457e-308" and for twenty decimal digits.
constexpr int kBufferSize = 32;

template <typename T>
int FormatInto(char* buffer, T value) {
  std::to_chars_result result;
  if constexpr (std::is_same_v<T, float>) {
    result = std::to_chars(buffer, buffer + kBufferSize,
                           static_cast<double>(value),
                           std::chars_format::general, 6);
  } else {
    result = std::to_chars(buffer, buffer + kBufferSize, value);
  }
  return static_cast<int>(result.ptr - buffer);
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
  return std::string(buffer, static_cast<std::size_t>(FormatInto(buffer, value)));
}

template std::string ToString<std::uint64_t>(std::uint64_t, int);
template std::string ToString<float>(float, int);
template std::string ToString<std::int32_t>(std::int32_t, int);
template std::string ToString<std::uint16_t>(std::uint16_t, int);

void AppendToString(std::string& out, float value) {
  char buffer[kBufferSize];
  out.append(buffer, static_cast<std::size_t>(FormatInto(buffer, value)));
}
