// Value-to-text conversion and file-name and text-file helpers.
#ifndef TARVEX_CORE_HELPERS_H_
#define TARVEX_CORE_HELPERS_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Returns `value` as a default-state std::ostringstream in the classic
// locale writes it: integers in decimal; a float widened to double in the
// %.6g form (1 gives "1", 1234567 gives "1.23457e+06"; NaN and infinity as
// the C library prints them). A `width` other than -1 right-aligns the text
// in that many characters with '0' as fill, in front of any sign.
// Defined for std::uint64_t, float, std::int32_t and std::uint16_t.
template <typename T>
std::string ToString(T value, int width = -1);

// Appends ToString(value) to `out`; the same text, without a temporary.
void AppendToString(std::string& out, float value);

// The longest text ToString(float) gives ("-1.23457e-05").
inline constexpr std::size_t kMaxFloatTextLength = 12;

// Writes ToString(value) at `out` and returns the end of the text.
// REQUIRES: room for kMaxFloatTextLength bytes at `out`.
char* AppendToString(char* out, float value);

// Returns the extension of `path`, from its last '.' (directories included)
// to the end, with 'A'-'Z' lower-cased: "spectrum.CSV" gives ".csv".
// Returns "" when the path holds no '.'.
std::string GetFileExtension(const std::string& path);

// Returns the part of `path` after its last '/' or '\\', or the whole path
// when it holds no separator. "data/" gives "".
std::string GetFileName(const std::string& path);

// Returns GetFileName(path) up to, not including, its last '.', or the whole
// file name when it holds none. ".hidden" gives "".
std::string GetFileNameWithoutExtension(const std::string& path);

// Sets `text` to `raw`, the bytes of a text file, with every line followed
// by "\n"; a CR LF pair counts as one line end, a lone CR stays in its line.
void TextFromBytes(const std::string& raw, std::string& text);

// Reads the file at `path` into `text`, every line followed by "\n"; a CR LF
// pair counts as one line end. Returns false, with `text` empty, when the
// file cannot be opened or is not a regular file (a FIFO, device or folder
// is never read, and the open never waits). A read error after the open
// ends the text early.
bool LoadTextFile(const std::string& path, std::string& text);

#endif  // TARVEX_CORE_HELPERS_H_
