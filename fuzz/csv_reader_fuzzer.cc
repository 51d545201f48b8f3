// Fuzzes the text spectrum reader on arbitrary bytes: once through the
// in-memory seam, once through a ".csv" file on disk. Checks that both
// agree, that they read every number as a standard stream does, and that a
// record reported usable is usable.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/spectrum.h"
#include "fuzz/fuzz_support.h"
#include "import/csv_reader.h"
#include "import/downsample.h"
#include "import/spectrum_id.h"

namespace {

// The record as a std::istringstream in the classic locale reads the text:
// the reference for the reader's number reading. A value that a stream
// reads as 0 or a subnormal from digits that are not all 0 is too small to
// be told apart from 0; the reader may refuse it, so such texts are not
// compared.
struct StreamReading {
  bool comparable = true;
  std::int64_t id = 0;
  std::int32_t mjd = -1;
  std::int32_t plate = -1;
  std::int32_t fiber = -1;
  std::int32_t type = -1;
  double z = -100000.0;
  std::vector<float> samples;
};

bool IsStreamSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool HasNonZeroDigit(std::string_view text) {
  for (char c : text) {
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

template <typename T>
bool LooksTooSmall(T value, std::string_view text) {
  return (value == 0 || std::fpclassify(value) == FP_SUBNORMAL) &&
         HasNonZeroDigit(text);
}

// Reads one field into `value` when the stream can; false ends the header.
template <typename T>
bool ReadField(std::istringstream& stream, const std::string& line, T& value,
               bool& comparable) {
  const std::streampos begin = stream.tellg();
  T read{};
  if (!(stream >> read)) return false;
  if constexpr (std::is_floating_point_v<T>) {
    std::streampos end = stream.tellg();
    if (end < 0) end = static_cast<std::streamoff>(line.size());
    const std::string_view field = std::string_view(line).substr(
        static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    if (LooksTooSmall(read, field)) comparable = false;
  }
  value = read;
  return true;
}

StreamReading ReadWithStreams(std::string_view text) {
  StreamReading r;
  text = text.substr(0, text.find('\0'));
  const std::size_t line_end = text.find('\n');
  const std::string line(text.substr(0, line_end));
  std::istringstream header(line);
  header.imbue(std::locale::classic());
  (void)(ReadField(header, line, r.id, r.comparable) &&
         ReadField(header, line, r.mjd, r.comparable) &&
         ReadField(header, line, r.plate, r.comparable) &&
         ReadField(header, line, r.fiber, r.comparable) &&
         ReadField(header, line, r.type, r.comparable) &&
         ReadField(header, line, r.z, r.comparable));

  if (line_end == std::string_view::npos) return r;
  const std::string_view body = text.substr(line_end + 1);
  float value = 0.0f;
  std::size_t i = 0;
  while (r.samples.size() < Spectrum::kMaxSamples) {
    while (i < body.size() && IsStreamSpace(body[i])) ++i;
    if (i == body.size()) break;
    const std::size_t begin = i;
    while (i < body.size() && !IsStreamSpace(body[i])) ++i;
    const std::string word(body.substr(begin, i - begin));
    std::istringstream stream(word);
    stream.imbue(std::locale::classic());
    float read = 0.0f;
    if (stream >> read) {
      if (LooksTooSmall(read, word)) r.comparable = false;
      value = read;
    }
    r.samples.push_back(value);
  }
  return r;
}

// Checks the record that the reader made from a text against the stream
// reading of the same text. `counter` is GeneratedIdCounter before the load.
void CheckAgainstStreams(const Spectrum& spectrum, std::string_view text,
                         std::uint64_t counter) {
  StreamReading r = ReadWithStreams(text);
  if (!r.comparable) return;
  FUZZ_CHECK(spectrum.m_Type == (r.type > 0 ? r.type : 1));
  if (r.z > -100000.0) {
    FUZZ_CHECK(std::memcmp(&spectrum.m_Z, &r.z, sizeof(double)) == 0);
  } else {
    FUZZ_CHECK(spectrum.m_Z == 0.0);
  }
  std::uint64_t id;
  if (r.id > 0) {
    id = static_cast<std::uint64_t>(r.id);
  } else if (r.mjd > 0 && r.plate > 0 && r.fiber >= 0) {
    id = PackSpectrumId(r.plate, r.mjd, r.fiber);
  } else {
    id = PackSpectrumId(static_cast<std::int32_t>(counter / 640), 0,
                        static_cast<std::int32_t>(counter % 640));
  }
  FUZZ_CHECK(spectrum.m_Id == id);

  const std::size_t count = r.samples.size();
  FUZZ_CHECK(spectrum.m_SamplesRead == static_cast<std::int16_t>(count / 8));
  Spectrum expected;
  DownsamplePairwise(r.samples.data(), count, &expected, Spectrum::kNumBins, 3);
  FUZZ_CHECK(std::memcmp(expected.m_Values, spectrum.m_Values,
                         sizeof(expected.m_Values)) == 0);
}

// A cleared record with zeroed padding, so that two records can be compared
// byte for byte.
void ResetRecord(Spectrum* spectrum) {
  std::memset(static_cast<void*>(spectrum), 0, sizeof(Spectrum));
  spectrum->Clear();
}

void CheckUsable(const Spectrum& spectrum) {
  FUZZ_CHECK(spectrum.m_SamplesRead > 0);
  FUZZ_CHECK(spectrum.m_SamplesRead <= 487);
  FUZZ_CHECK(spectrum.CheckConsistency());
  FUZZ_CHECK(spectrum.m_Type >= 1);
  FUZZ_CHECK(spectrum.m_Index == -1);
  FUZZ_CHECK(spectrum.m_BadPixelFlag == 0);
  FUZZ_CHECK(spectrum.m_Min <= spectrum.m_Max);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const std::string path = tarvex_fuzz::ScratchFile("input.csv");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int free_fd = tarvex_fuzz::LowestFreeDescriptor();

  // The same counter value for both reads, so that generated identifiers
  // match.
  const std::uint64_t counter = GeneratedIdCounter;
  Spectrum from_text;
  ResetRecord(&from_text);
  const bool text_ok = LoadSpectrumFromText(from_text, text);
  if (text_ok) CheckUsable(from_text);
  CheckAgainstStreams(from_text, text, counter);

  tarvex_fuzz::WriteFile(path, text);
  GeneratedIdCounter = counter;
  Spectrum from_file;
  ResetRecord(&from_file);
  const bool file_ok = from_file.LoadFromCSV(path);
  if (file_ok) CheckUsable(from_file);
  FUZZ_CHECK(tarvex_fuzz::LowestFreeDescriptor() == free_fd);

  // The file reader turns CR LF into LF and ends the last line with LF;
  // neither changes a field or a word. A lone CR stays, as in memory.
  if (text.find("\r\n") == std::string_view::npos) {
    FUZZ_CHECK(file_ok == text_ok);
    FUZZ_CHECK(std::memcmp(&from_file, &from_text, sizeof(Spectrum)) == 0);
  }
  tarvex_fuzz::RemovePath(path);
  return 0;
}
