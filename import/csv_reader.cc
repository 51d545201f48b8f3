/*
 * Reads a white-space-separated text spectrum: a header line of up to six numbers, then flux
 * samples. The path entry point checks for the .csv extension, opens the file, reads it whole and
 * turns the bytes into text. LoadSpectrumFromText then parses the header into a Header, picks an
 * identifier, collects the samples and halves them three times into the record's bins. Spectra
 * without a usable identifier draw one from the shared GeneratedIdCounter.
 */
#include "import/csv_reader.h"

#include <cstddef>
#include <string>

#include "core/helpers.h"
#include "import/downsample.h"
#include "import/number_reader.h"
#include "import/spectrum_id.h"

std::uint64_t GeneratedIdCounter = 1;

namespace {

constexpr std::uint64_t kPasses = 3;
// Sentinel below any real redshift; m_Z is set only when the header gives a larger value.
constexpr double kNoRedshift = -100000.0;
// Generated identifiers count through the fiber numbers of one plate first.
constexpr std::uint64_t kFibersPerPlate = 640;

struct Header {
  std::int64_t id = 0;
  std::int32_t mjd = -1;
  std::int32_t plate = -1;
  std::int32_t fiber = -1;
  std::int32_t type = -1;
  double z = kNoRedshift;
};

// Reads the fields in order; the first one that fails ends the reading.
Header ReadHeader(std::string_view line) {
  Header header;
  std::size_t pos = 0;
  (void)(ReadNumber(line, pos, header.id) &&
         ReadNumber(line, pos, header.mjd) &&
         ReadNumber(line, pos, header.plate) &&
         ReadNumber(line, pos, header.fiber) &&
         ReadNumber(line, pos, header.type) && ReadNumber(line, pos, header.z));
  return header;
}

std::uint64_t GenerateId() {
  // Counter 640 gives plate 1, MJD 0, fiber 0; counter 641 gives plate 1, fiber 1.
  const std::uint64_t c = GeneratedIdCounter++;
  return PackSpectrumId(static_cast<std::int32_t>(c / kFibersPerPlate), 0,
                        static_cast<std::int32_t>(c % kFibersPerPlate));
}

std::uint64_t SpectrumIdFromHeader(const Header& header) {
  // A positive identifier wins even when plate, MJD and fiber are valid as well.
  if (header.id > 0) return static_cast<std::uint64_t>(header.id);
  if (header.mjd > 0 && header.plate > 0 && header.fiber >= 0) {
    return PackSpectrumId(header.plate, header.mjd, header.fiber);
  }
  return GenerateId();
}

}  // namespace

bool LoadSpectrumFromText(Spectrum& spectrum, std::string_view text) {
  text = text.substr(0, text.find('\0'));
  const std::size_t line_end = text.find('\n');
  const std::string_view line = text.substr(0, line_end);
  // Text with no '\n' has no body: no samples are read, and the load fails.
  const std::string_view body = line_end == std::string_view::npos
                                    ? std::string_view()
                                    : text.substr(line_end + 1);

  const Header header = ReadHeader(line);
  spectrum.m_Type = header.type > 0 ? header.type : 1;
  spectrum.m_Id = SpectrumIdFromHeader(header);
  if (header.z > kNoRedshift) spectrum.m_Z = header.z;

  float samples[Spectrum::kMaxSamples];
  std::size_t count = 0;
  // A word that is no number repeats the value before it.
  float value = 0.0f;
  std::size_t i = 0;
  // Words past kMaxSamples are ignored.
  while (count < Spectrum::kMaxSamples) {
    while (i < body.size() && IsStreamSpace(body[i])) ++i;
    if (i == body.size()) break;
    const std::size_t word_begin = i;
    while (i < body.size() && !IsStreamSpace(body[i])) ++i;
    std::size_t word_pos = 0;
    ReadNumber(body.substr(word_begin, i - word_begin), word_pos, value);
    samples[count++] = value;
  }

  DownsamplePairwise(samples, count, &spectrum, Spectrum::kNumBins, kPasses);
  // Three halving passes keep count / 8 values; for example, 3900 samples leave 487.
  spectrum.m_SamplesRead = static_cast<std::int16_t>(count / 8);
  spectrum.CalculateMinMax();
  return spectrum.m_SamplesRead > 0 && spectrum.CheckConsistency();
}

InputFile OpenTextSpectrumFile(const std::string& path) {
  if (GetFileExtension(path) != ".csv") return InputFile();
  return InputFile::Open(path);
}

bool LoadSpectrumFromTextFile(const InputFile& file, Spectrum& spectrum) {
  // Cleared first because LoadSpectrumFromText leaves the fields it does not set unchanged, and a
  // refused file returns a cleared record.
  spectrum.Clear();
  if (!file.is_open() || !file.regular()) return false;
  std::string raw;
  // A read error ends the text early, as the end of the file would.
  (void)file.ReadWhole(&raw);
  std::string text;
  TextFromBytes(raw, text);
  return LoadSpectrumFromText(spectrum, text);
}

bool Spectrum::LoadFromCSV(const std::string& path) {
  if (GetFileExtension(path) != ".csv") return false;
  return LoadSpectrumFromTextFile(OpenTextSpectrumFile(path), *this);
}
