// Fuzzes the spectra store on arbitrary dump-file contents and sizes, then
// both roads over what loaded: the comparison of an input spectrum with the
// map, and the vector field between two maps. The input layout is in
// fuzz/store_input.h.
//
// Checked on every input: a store holds exactly the records of a valid dump
// file and none of any other; the roads never write a dump file; a road that
// fails leaves its existing output files untouched; a colour file has one
// well-formed line per cell, every value between 0 and 1; both cell loops
// agree and hold no NaN or infinity; the vector field agrees with a direct
// computation; a road leaves no new file of its own beside its outputs (the
// output is replaced whole, and the file it was written to is gone); no file
// is left open.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/cell_comparison.h"
#include "app/comparison.h"
#include "app/exit_status.h"
#include "app/options.h"
#include "app/vector_field.h"
#include "core/spectra_vfs.h"
#include "core/spectrum.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/store_input.h"

namespace {

using store_input::ByteReader;

const char kSentinel[] = "an earlier output file\n";

// With TARVEX_FUZZ_VERBOSE set, each input prints how the roads ended.
bool Verbose() {
  static const bool verbose = std::getenv("TARVEX_FUZZ_VERBOSE") != nullptr;
  return verbose;
}

// One dump file as the harness made it.
struct DumpFile {
  std::string path;
  store_input::FileKind kind = store_input::kMissingFile;
  std::string bytes;  // the file's content when it is a file
};

// Fills `values` as `pattern` says, reading the bytes the pattern needs.
void FillValues(ByteReader& in, std::uint8_t pattern_bits, float* values,
                std::size_t count) {
  const auto pattern = static_cast<store_input::BinPattern>(pattern_bits % 8);
  switch (pattern) {
    case store_input::kZeros:
      for (std::size_t j = 0; j < count; ++j) values[j] = 0.0f;
      break;
    case store_input::kRamp: {
      const float slope = (static_cast<float>(in.Byte()) - 128.0f) / 16.0f;
      for (std::size_t j = 0; j < count; ++j) {
        values[j] = static_cast<float>(j) * slope;
      }
      break;
    }
    case store_input::kConstant: {
      const float value = in.F32();
      for (std::size_t j = 0; j < count; ++j) values[j] = value;
      break;
    }
    case store_input::kNaNInRamp:
    case store_input::kInfInRamp: {
      const std::size_t at = count == 0 ? 0 : (2u * in.Byte()) % count;
      for (std::size_t j = 0; j < count; ++j) {
        values[j] = static_cast<float>(j);
      }
      if (count != 0) {
        values[at] =
            pattern == store_input::kNaNInRamp ? std::nanf("") : INFINITY;
      }
      break;
    }
    case store_input::kHuge:
      for (std::size_t j = 0; j < count; ++j) values[j] = 3e38f;
      break;
    case store_input::kAlternating:
      for (std::size_t j = 0; j < count; ++j) {
        values[j] = j % 2 == 0 ? 1e30f : -1e30f;
      }
      break;
    case store_input::kRawFloats: {
      float raw[store_input::kRawFloatCount];
      for (float& value : raw) value = in.F32();
      for (std::size_t j = 0; j < count; ++j) {
        values[j] = raw[j % store_input::kRawFloatCount];
      }
      break;
    }
  }
}

std::string MakeRecord(ByteReader& in, std::size_t number) {
  Spectrum record;
  const std::uint8_t r = in.Byte();
  std::memset(static_cast<void*>(&record),
              (r & store_input::kFilledPadding) != 0 ? 0xFF : 0,
              sizeof(record));
  record.Clear();
  record.m_Id = (r & store_input::kEmptyCell) != 0 ? 0 : number + 1;
  switch ((r >> store_input::kIndexShift) & 3) {
    case store_input::kIndexMinusOne:
      record.m_Index = -1;
      break;
    case store_input::kIndexInt8:
      record.m_Index = static_cast<std::int8_t>(in.Byte());
      break;
    case store_input::kIndexInt32:
      record.m_Index = in.I32();
      break;
    case store_input::kIndexOwnNumber:
      record.m_Index = static_cast<std::int32_t>(number);
      break;
  }
  FillValues(in, static_cast<std::uint8_t>(r >> store_input::kPatternShift),
             record.m_Values, Spectrum::kNumBins);
  if ((r & store_input::kNaNStatistics) != 0) {
    record.m_Min = record.m_Max = record.m_Flux = std::nanf("");
    record.m_Z = std::nan("");
  }
  return std::string(reinterpret_cast<const char*>(&record), sizeof(record));
}

DumpFile MakeDumpFile(ByteReader& in, const std::string& name) {
  DumpFile file;
  file.path = tarvex_fuzz::ScratchFile(name);
  file.kind = static_cast<store_input::FileKind>(in.Byte() % 4);
  switch (file.kind) {
    case store_input::kMissingFile:
      return file;
    case store_input::kDirectoryFile: {
      std::error_code error;
      std::filesystem::create_directory(file.path, error);
      FUZZ_CHECK(!error);
      return file;
    }
    case store_input::kRawFile:
      file.bytes = in.Bytes(in.U16() % (store_input::kMaxRawBytes + 1));
      break;
    case store_input::kRecordFile: {
      const std::size_t count = in.Byte() % (store_input::kMaxRecords + 1);
      for (std::size_t i = 0; i < count; ++i) file.bytes += MakeRecord(in, i);
      const int delta = static_cast<std::int8_t>(in.Byte());
      if (delta < 0) {
        const std::size_t cut = static_cast<std::size_t>(-delta);
        file.bytes.resize(file.bytes.size() > cut ? file.bytes.size() - cut
                                                  : 0);
      } else if (delta > 0) {
        file.bytes.append(static_cast<std::size_t>(delta), '\xA5');
      }
      break;
    }
  }
  tarvex_fuzz::WriteFile(file.path, file.bytes);
  return file;
}

std::string FormatSample(float value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
  return text;
}

// Writes the input spectrum and returns its path.
std::string MakeSpectrumFile(ByteReader& in) {
  static const char* const kHeaderLines[store_input::kHeaders] = {
      "0 51630 266 637 2 0.12\n", "\n", "id mjd plate fiber class z\n",
      "123 51630 266 637 4 0.5\r\n"};
  const auto kind = static_cast<store_input::SpectrumKind>(in.Byte() % 4);
  if (kind == store_input::kNoSpectrum) {
    return tarvex_fuzz::ScratchFile("missing.csv");
  }
  if (kind == store_input::kRawText) {
    const std::string path = tarvex_fuzz::ScratchFile("input.csv");
    tarvex_fuzz::WriteFile(
        path, in.Bytes(in.U16() % (store_input::kMaxTextBytes + 1)));
    return path;
  }
  std::string text = kHeaderLines[in.Byte() % store_input::kHeaders];
  const std::size_t count = in.U16() % (store_input::kMaxSamples + 1);
  std::vector<float> samples(count);
  const std::uint8_t pattern = in.Byte();
  FillValues(in, pattern, samples.data(), count);
  static const char kSeparators[] = {' ', '\n', '\t'};
  for (std::size_t j = 0; j < count; ++j) {
    text += FormatSample(samples[j]);
    text += kSeparators[j % 3];
  }
  const std::string path = tarvex_fuzz::ScratchFile(
      kind == store_input::kWrongExtension ? "input.txt" : "input.csv");
  tarvex_fuzz::WriteFile(path, text);
  return path;
}

// The record count a store must hold for `file`.
std::uint64_t ExpectedCount(const DumpFile& file) {
  if (file.kind == store_input::kMissingFile ||
      file.kind == store_input::kDirectoryFile) {
    return 0;
  }
  const std::uint64_t size = file.bytes.size();
  return size != 0 && size % kRecordSize == 0 ? size / kRecordSize : 0;
}

// Loads `file` as a store and checks what it holds and what it logged.
void CheckStore(const DumpFile& file) {
  const std::uint64_t expected = ExpectedCount(file);
  {
    SpectraVFS store(file.path, true);
    FUZZ_CHECK(store.GetNumSpectra() == expected);
    if (expected != 0) {
      const Spectrum* first = store.BeginRead(0);
      FUZZ_CHECK(reinterpret_cast<std::uintptr_t>(first) % 32 == 0);
      FUZZ_CHECK(std::memcmp(first, file.bytes.data(), file.bytes.size()) == 0);
      store.EndRead(0);
    }
  }
  std::string log;
  FUZZ_CHECK(tarvex_fuzz::ReadFile(file.path + ".log", &log));
  FUZZ_CHECK(log.empty() == (expected != 0));
}

// The dump file still holds what the harness wrote.
void CheckUnchanged(const DumpFile& file) {
  std::string bytes;
  const bool exists = tarvex_fuzz::ReadFile(file.path, &bytes);
  if (file.kind == store_input::kMissingFile) {
    FUZZ_CHECK(!std::filesystem::exists(file.path));
  } else if (file.kind != store_input::kDirectoryFile) {
    FUZZ_CHECK(exists);
    FUZZ_CHECK(bytes == file.bytes);
  }
}

// The names in the scratch directory.
std::set<std::string> ScratchNames() {
  std::set<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(tarvex_fuzz::ScratchDir())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    FUZZ_CHECK(end != std::string::npos);  // every line ends in "\n"
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A scaled band error: a float between 0 and 1 (never NaN: a cell whose
// errors are not all finite gets the no-result line).
bool IsScaledValue(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  if (*end != '\0') return false;
  return value >= 0.0f && value <= 1.0f;
}

bool IsColourLine(const std::string& line) {
  if (line == "-1.0,-1.0,-1.0") return true;
  const std::size_t comma1 = line.find(',');
  if (comma1 == std::string::npos) return false;
  const std::size_t comma2 = line.find(',', comma1 + 1);
  if (comma2 == std::string::npos) return false;
  return IsScaledValue(line.substr(0, comma1)) &&
         IsScaledValue(line.substr(comma1 + 1, comma2 - comma1 - 1)) &&
         IsScaledValue(line.substr(comma2 + 1));
}

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool SpectrumLoads(const std::string& path) {
  Spectrum probe;
  return probe.LoadFromFITS(path) || probe.LoadFromCSV(path);
}

void RunComparisonRoad(const std::string& spectrum_path, const DumpFile& map,
                       const DumpFile& source, int normalize) {
  const std::string out_path = tarvex_fuzz::ScratchFile("colour.txt");
  tarvex_fuzz::WriteFile(out_path, kSentinel);
  const std::uint64_t cell_count = ExpectedCount(map);
  const std::uint64_t source_count = ExpectedCount(source);
  const bool expect_success = SpectrumLoads(spectrum_path) && cell_count != 0 &&
                              source_count != 0 && source_count < cell_count;

  Options options;
  options.fitsfile = spectrum_path;
  options.somdumpfile = map.path;
  options.sourcedumpfile = source.path;
  options.outfile = out_path;
  options.normalize = normalize;
  // Every file the road may touch is there already (the store logs from
  // CheckStore, the colour file as the sentinel), so it adds no name.
  const std::set<std::string> names_before = ScratchNames();
  std::ostringstream log;
  const int status = RunComparison(options, &log);
  FUZZ_CHECK(ScratchNames() == names_before);

  if (Verbose()) {
    std::fprintf(stderr, "comparison: %u cells, %u sources, status %d\n",
                 static_cast<unsigned>(cell_count),
                 static_cast<unsigned>(source_count), status);
  }
  FUZZ_CHECK((status == kExitSuccess) == expect_success);
  FUZZ_CHECK(EndsWith(log.str(), "> Success.\n") == expect_success);
  std::string colour;
  FUZZ_CHECK(tarvex_fuzz::ReadFile(out_path, &colour));
  if (!expect_success) {
    FUZZ_CHECK(colour == kSentinel);
  } else {
    const std::vector<std::string> lines = SplitLines(colour);
    FUZZ_CHECK(lines.size() == cell_count);
    for (std::uint64_t i = 0; i < cell_count; ++i) {
      FUZZ_CHECK(IsColourLine(lines[i]));
      Spectrum cell;
      std::memcpy(static_cast<void*>(&cell), map.bytes.data() + i * kRecordSize,
                  sizeof(cell));
      const bool measured =
          !cell.IsEmpty() && cell.m_Index >= 0 &&
          static_cast<std::uint64_t>(cell.m_Index) < source_count;
      if (!measured) FUZZ_CHECK(lines[i] == "-1.0,-1.0,-1.0");
    }
  }
  CheckUnchanged(map);
  CheckUnchanged(source);
  tarvex_fuzz::RemovePath(out_path);
}

// The log text with every time stamp dropped: each line from its "> " on.
std::string WithoutStamps(const std::string& text) {
  std::string out;
  for (const std::string& line : SplitLines(text)) {
    const std::size_t mark = line.find("> ");
    out += mark == std::string::npos ? line : line.substr(mark + 2);
    out += '\n';
  }
  return out;
}

// Equal bit for bit. No NaN takes part: the table and the maxima hold
// finite values only.
bool SameResults(const float* a, const float* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t x;
    std::uint32_t y;
    std::memcpy(&x, &a[i], sizeof(x));
    std::memcpy(&y, &b[i], sizeof(y));
    if (x != y) {
      std::fprintf(stderr, "differs at %zu: %08x %08x\n", i, x, y);
      return false;
    }
  }
  return true;
}

// Every triple of `errors` is the no-result triple or three finite errors of
// at least 0, and the maxima are the largest errors of those triples, from 0.
void CheckTableAndMaxima(const CellErrors& errors) {
  float max[3] = {0.0f, 0.0f, 0.0f};  // e1, e2, e3
  for (std::size_t i = 0; i < errors.table.size(); i += 3) {
    const float* t = &errors.table[i];
    if (t[0] == -1.0f && t[1] == -1.0f && t[2] == -1.0f) continue;
    for (int v = 0; v < 3; ++v) {
      FUZZ_CHECK(std::isfinite(t[v]) && t[v] >= 0.0f);
      if (t[v] > max[2 - v]) max[2 - v] = t[v];
    }
  }
  const float got[3] = {errors.max1, errors.max2, errors.max3};
  FUZZ_CHECK(SameResults(max, got, 3));
}

// The fast cell loop gives the plain loop's results bit for bit: the table,
// the maxima, the messages and the normalised source records; and the
// results hold no NaN or infinity.
void CheckFastLoopMatchesPlain(const std::string& spectrum_path,
                               const DumpFile& map, const DumpFile& source,
                               int normalize) {
  if (ExpectedCount(map) == 0 || ExpectedCount(source) == 0) return;
  Spectrum input;
  if (!input.LoadFromFITS(spectrum_path) && !input.LoadFromCSV(spectrum_path)) {
    return;
  }
  if (normalize == 1) input.NormalizeByAmplitude();
  if (normalize == 2) input.NormalizeByFlux();

  CellErrors results[2];
  std::string logs[2];
  std::string sources[2];
  const CellLoop loops[2] = {CellLoop::kPlain, CellLoop::kFast};
  for (int run = 0; run < 2; ++run) {
    SpectraVFS map_store(map.path, true);
    SpectraVFS source_store(source.path, true);
    std::ostringstream log;
    // The fast loop splits even these few cells across threads.
    CompareCells(input, map_store, source_store, normalize, &log,
                 &results[run], loops[run], /*min_share=*/8);
    logs[run] = WithoutStamps(log.str());
    sources[run].assign(
        reinterpret_cast<const char*>(source_store.BeginRead(0)),
        source_store.GetNumSpectra() * kRecordSize);
  }
  FUZZ_CHECK(results[0].table.size() == results[1].table.size());
  FUZZ_CHECK(SameResults(results[0].table.data(), results[1].table.data(),
                         results[0].table.size()));
  const float plain_max[3] = {results[0].max1, results[0].max2, results[0].max3};
  const float fast_max[3] = {results[1].max1, results[1].max2, results[1].max3};
  FUZZ_CHECK(SameResults(plain_max, fast_max, 3));
  FUZZ_CHECK(logs[0] == logs[1]);
  FUZZ_CHECK(sources[0] == sources[1]);
  CheckTableAndMaxima(results[0]);
}

struct Position {
  std::int32_t x = -1;
  std::int32_t y = -1;
};

// Notes that cell (x, y) holds source index k. Returns false for an index
// that names no source spectrum of the map.
bool Place(std::int32_t k, std::int32_t x, std::int32_t y,
           std::vector<Position>& table) {
  if (k == -1) return true;
  if (k < -1 || static_cast<std::uint64_t>(k) >= table.size()) return false;
  table[static_cast<std::size_t>(k)] = {x, y};
  return true;
}

// Computes the vector field's outcome directly from the map records and
// checks CalculateVectorField against it. Returns the expected result.
bool CheckVectorField(const DumpFile& file1, const DumpFile& file2) {
  SpectraVFS map1(file1.path, true);
  SpectraVFS map2(file2.path, true);
  const std::uint64_t n = map1.GetNumSpectra();
  std::int32_t side = 0;
  while (static_cast<std::uint64_t>(side + 1) * (side + 1) <= n) ++side;
  bool expected = n != 0 && map2.GetNumSpectra() == n &&
                  static_cast<std::uint64_t>(side) * side == n;
  std::vector<Position> table1(expected ? n : 0);
  std::vector<Position> table2(expected ? n : 0);
  for (std::uint64_t i = 0; expected && i < n; ++i) {
    const std::int32_t x = static_cast<std::int32_t>(i % side);
    const std::int32_t y = static_cast<std::int32_t>(i / side);
    const std::int32_t k1 = map1.BeginRead(i)->m_Index;
    const std::int32_t k2 = map2.BeginRead(i)->m_Index;
    map2.EndRead(i);
    map1.EndRead(i);
    expected = Place(k1, x, y, table1) && expected;
    expected = Place(k2, x, y, table2) && expected;
  }
  for (std::uint64_t k = 0; expected && k < n; ++k) {
    if (table2[k].x != -1 && table1[k].x == -1) expected = false;
  }

  std::vector<float> field = {42.0f};
  // Parts of a few cells, so that even these small maps are split.
  const bool ok = CalculateVectorField(map1, map2, field, /*min_part=*/4);
  if (Verbose()) {
    std::fprintf(stderr, "CalculateVectorField: %u cells, %s\n",
                 static_cast<unsigned>(n), ok ? "true" : "false");
  }
  FUZZ_CHECK(ok == expected);
  if (!ok) {
    FUZZ_CHECK(field.empty() || (field.size() == 1 && field[0] == 42.0f));
    return false;
  }
  FUZZ_CHECK(field.size() == 5 * n);
  for (std::uint64_t k = 0; k < n; ++k) {
    const float* v = &field[5 * k];
    if (table2[k].x == -1) {
      for (int j = 0; j < 5; ++j) FUZZ_CHECK(v[j] == 0.0f);
      continue;
    }
    const float dx = static_cast<float>(table2[k].x - table1[k].x);
    const float dy = static_cast<float>(table2[k].y - table1[k].y);
    FUZZ_CHECK(v[0] == static_cast<float>(table1[k].x));
    FUZZ_CHECK(v[1] == static_cast<float>(table1[k].y));
    FUZZ_CHECK(v[2] == dx);
    FUZZ_CHECK(v[3] == dy);
    FUZZ_CHECK(v[4] == std::sqrt(dx * dx + dy * dy));
  }
  return true;
}

// The road writes its files into the working directory, so it runs inside
// the scratch directory.
void RunVectorFieldRoad(const DumpFile& map1, const DumpFile& map2,
                        bool field_ok) {
  const std::string vector_path =
      tarvex_fuzz::ScratchFile("field_vectorfield.txt");
  const std::string distance_path =
      tarvex_fuzz::ScratchFile("field_distancefield.txt");
  tarvex_fuzz::WriteFile(vector_path, kSentinel);
  tarvex_fuzz::WriteFile(distance_path, kSentinel);

  Options options;
  options.m1 = map1.path;
  options.m2 = map2.path;
  options.outfile = "results/field.TXT";
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(tarvex_fuzz::ScratchDir());
  const std::set<std::string> names_before = ScratchNames();
  std::ostringstream log;
  const int status = RunVectorField(options, &log);
  std::filesystem::current_path(previous);
  FUZZ_CHECK(ScratchNames() == names_before);

  if (Verbose()) std::fprintf(stderr, "vector field: status %d\n", status);
  FUZZ_CHECK((status == kExitSuccess) == field_ok);
  std::string vector_text;
  std::string distance_text;
  FUZZ_CHECK(tarvex_fuzz::ReadFile(vector_path, &vector_text));
  FUZZ_CHECK(tarvex_fuzz::ReadFile(distance_path, &distance_text));
  if (!field_ok) {
    FUZZ_CHECK(vector_text == kSentinel);
    FUZZ_CHECK(distance_text == kSentinel);
  } else {
    const std::uint64_t n = ExpectedCount(map1);
    FUZZ_CHECK(SplitLines(vector_text).size() == n);
    FUZZ_CHECK(SplitLines(distance_text).size() == n);
  }
  CheckUnchanged(map1);
  CheckUnchanged(map2);
  tarvex_fuzz::RemovePath(vector_path);
  tarvex_fuzz::RemovePath(distance_path);
}

void RemoveDumpFile(const DumpFile& file) {
  tarvex_fuzz::RemovePath(file.path);
  tarvex_fuzz::RemovePath(file.path + ".log");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  tarvex_fuzz::ScratchDir();
  const int free_fd = tarvex_fuzz::LowestFreeDescriptor();
  ByteReader in(data, size);
  const std::uint8_t flags = in.Byte();
  const int normalize = store_input::kNormalizeValues[flags & 7];
  const std::string spectrum_path = MakeSpectrumFile(in);
  const DumpFile map = MakeDumpFile(in, "map.bin");
  const DumpFile source = MakeDumpFile(in, "source.bin");
  const bool second_map = (flags & store_input::kSecondMapFlag) != 0;
  const DumpFile map2 = second_map ? MakeDumpFile(in, "map2.bin") : map;

  CheckStore(map);
  CheckStore(source);
  if (second_map) CheckStore(map2);

  RunComparisonRoad(spectrum_path, map, source, normalize);
  CheckFastLoopMatchesPlain(spectrum_path, map, source, normalize);
  const bool field_ok = CheckVectorField(map, map2);
  if ((flags & store_input::kVectorFieldFlag) != 0) {
    RunVectorFieldRoad(map, map2, field_ok);
  }
  FUZZ_CHECK(tarvex_fuzz::LowestFreeDescriptor() == free_fd);

  RemoveDumpFile(map);
  RemoveDumpFile(source);
  if (second_map) RemoveDumpFile(map2);
  tarvex_fuzz::RemovePath(spectrum_path);
  return 0;
}
