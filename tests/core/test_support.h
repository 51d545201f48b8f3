// Small fixtures shared by the core tests: a temporary directory, console
// capture, a console stream that acts on a given text, and file helpers.
#ifndef TARVEX_TESTS_CORE_TEST_SUPPORT_H_
#define TARVEX_TESTS_CORE_TEST_SUPPORT_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>

#include "core/platform_console.h"
#include "tests/temp_dir.h"

namespace tarvex_test {

// The shared temporary directory, under this namespace's name too.
using ::TempDir;

// Sends console text into a string for the object's life.
class ConsoleCapture {
 public:
  ConsoleCapture() : m_Previous(SetConsoleStream(&m_Stream)) {}
  explicit ConsoleCapture(std::ostream* stream)
      : m_Previous(SetConsoleStream(stream)) {}
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  ~ConsoleCapture() { SetConsoleStream(m_Previous); }

  std::string text() const { return m_Stream.str(); }
  void Clear() { m_Stream.str(""); }

 private:
  std::ostringstream m_Stream;
  std::ostream* m_Previous;
};

// A stream buffer that keeps what it receives and runs `action` once, as
// soon as the text received so far ends with `trigger`. Used as the console
// to act between a store's trace and the file access that follows it.
class TriggerBuf : public std::streambuf {
 public:
  TriggerBuf(std::string trigger, std::function<void()> action)
      : m_Trigger(std::move(trigger)), m_Action(std::move(action)) {}

  const std::string& text() const { return m_Text; }
  bool fired() const { return m_Fired; }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      m_Text.push_back(traits_type::to_char_type(c));
      Check();
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    m_Text.append(s, static_cast<std::size_t>(n));
    Check();
    return n;
  }

 private:
  void Check() {
    if (!m_Fired && m_Text.ends_with(m_Trigger)) {
      m_Fired = true;
      m_Action();
    }
  }

  std::string m_Trigger;
  std::function<void()> m_Action;
  std::string m_Text;
  bool m_Fired = false;
};

// Length of the time stamp "M/D/YYYY h:m:s" at `pos` of `text` (fields
// without zero fill, the year of four digits), or 0 when none starts there.
inline std::size_t StampLengthAt(const std::string& text, std::size_t pos) {
  struct Field {
    std::size_t min_digits;
    std::size_t max_digits;
    char after;  // '\0' for the last field
  };
  static constexpr Field kFields[] = {{1, 2, '/'}, {1, 2, '/'}, {4, 4, ' '},
                                      {1, 2, ':'}, {1, 2, ':'}, {1, 2, '\0'}};
  std::size_t i = pos;
  for (const Field& f : kFields) {
    std::size_t digits = 0;
    while (i < text.size() && digits < f.max_digits && text[i] >= '0' &&
           text[i] <= '9') {
      ++i;
      ++digits;
    }
    if (digits < f.min_digits) return 0;
    if (f.after != '\0') {
      if (i >= text.size() || text[i] != f.after) return 0;
      ++i;
    }
  }
  return i - pos;
}

// True when the whole of `text` is one time stamp.
inline bool IsStamp(const std::string& text) {
  return !text.empty() && StampLengthAt(text, 0) == text.size();
}

// Replaces every time stamp followed by "> " by "@> ", so that texts
// written behind a stamp can be compared exactly.
inline std::string MaskStamps(const std::string& text) {
  std::string masked;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = StampLengthAt(text, i);
    if (length != 0 && text.compare(i + length, 2, "> ") == 0) {
      masked += "@> ";
      i += length + 2;
    } else {
      masked += text[i++];
    }
  }
  return masked;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool FileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// An array of floats that starts on a 16-byte boundary, of exactly `size`
// elements, so that the address sanitizer sees any access past its end.
class AlignedFloats {
 public:
  explicit AlignedFloats(std::size_t size)
      : m_Size(size),
        m_Data(static_cast<float*>(::operator new[](
            (size == 0 ? 1 : size) * sizeof(float), std::align_val_t{16}))) {
    for (std::size_t i = 0; i < size; ++i) m_Data[i] = 0.0f;
  }
  AlignedFloats(const AlignedFloats&) = delete;
  AlignedFloats& operator=(const AlignedFloats&) = delete;
  ~AlignedFloats() { ::operator delete[](m_Data, std::align_val_t{16}); }

  float* data() { return m_Data; }
  const float* data() const { return m_Data; }
  std::size_t size() const { return m_Size; }
  float& operator[](std::size_t i) { return m_Data[i]; }
  float operator[](std::size_t i) const { return m_Data[i]; }

 private:
  std::size_t m_Size;
  float* m_Data;
};

}  // namespace tarvex_test

#endif  // TARVEX_TESTS_CORE_TEST_SUPPORT_H_
