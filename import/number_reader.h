// Reads decimal numbers from text the way `std::istream >> value` does in
// the classic locale with the stream's default flags.
#ifndef TARVEX_IMPORT_NUMBER_READER_H_
#define TARVEX_IMPORT_NUMBER_READER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

// True for the six white-space bytes of the classic locale: space, '\t',
// '\n', '\v', '\f' and '\r'.
bool IsStreamSpace(char c);

// Reads one number from `text`, starting at byte `pos`: skips white space,
// then takes an optional '+' or '-' and the longest decimal form that can
// continue it. The number ends at the first byte that cannot continue it,
// which may be any byte.
//  - Integers (std::int32_t, std::int64_t): digits only, so "12.5" reads 12
//    and stops at '.', and "0x12" reads 0 and stops at 'x'.
//  - Floating point (float, double): digits with at most one '.', then an
//    optional 'e' or 'E' with an optional sign and digits; the 'e' is taken
//    only after a digit. Rounded to the nearest value of the type; a number
//    too close to 0 for the type gives a zero of its sign.
//
// On success stores the number in `value`, sets `pos` just past it and
// returns true. Returns false, leaving `value` and `pos` as they were, when
// no number starts there (end of text, "+", ".", "inf", "nan", a byte that
// is no digit), when an 'e' has no exponent digits ("1e"), or when the
// number is too large for the type. Unlike a stream, which stores 0 or the
// type's limit on failure, a failure stores nothing.
template <typename T>
bool ReadNumber(std::string_view text, std::size_t& pos, T& value);

extern template bool ReadNumber<std::int32_t>(std::string_view, std::size_t&,
                                              std::int32_t&);
extern template bool ReadNumber<std::int64_t>(std::string_view, std::size_t&,
                                              std::int64_t&);
extern template bool ReadNumber<float>(std::string_view, std::size_t&, float&);
extern template bool ReadNumber<double>(std::string_view, std::size_t&,
                                        double&);

#endif  // TARVEX_IMPORT_NUMBER_READER_H_
