// End-to-end runs of tarvex's comparison road: the colour file, the
// messages, the store logs, the exit status and the files left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/spectrum.h"
#include "tests/app/e2e_support.h"

namespace tarvex_test {
namespace {

constexpr int kBins = static_cast<int>(Spectrum::kNumBins);
const char kNoResult[] = "-1.0,-1.0,-1.0\n";

std::vector<std::string> Args(const std::string& input, int normalize = 0,
                              const std::string& out = "out.txt") {
  return {"-f",      input, "-m", "map.bin", "-s",
          "src.bin", "-o",  out,  "-n",      std::to_string(normalize)};
}

Expected Start(const std::string& input, const std::string& out,
               const std::string& normalization) {
  Expected e;
  AddWelcome(e);
  AddParameters(e, "src.bin", "map.bin", input, out, "", "");
  e.Log(normalization);
  return e;
}

Spectrum Bands(float band1, float band2, float band3, float last_bin) {
  Spectrum s = Record();
  for (int j = 0; j < kBins; ++j) {
    s.m_Values[j] = j < 162   ? band1
                    : j < 324 ? band2
                    : j < 486 ? band3
                              : last_bin;
  }
  return s;
}

// Small numbers whose errors are exact: the zero input against source 0
// (bands 1, 2, 3) gives e1 162, e2 648 and e3 1458. Bin 486 belongs to no
// band. Empty cells, a negative index and an index equal to S give the
// no-result line, the last two with a log line each.
TEST(ComparisonE2E, HandCheckedMapWithEmptyAndOutOfRangeCells) {
  CaseDir dir;
  const Spectrum zero = Record();
  WriteCsvSpectrum(dir.Path("input.csv"), zero.m_Values);
  WriteDump(dir.Path("src.bin"),
            {Bands(1, 2, 3, 100), Bands(0, 0, 1, 0), Bands(0, 0, 0, 5)});
  WriteDump(dir.Path("map.bin"),
            {Cell(0), EmptyCell(1), Cell(1), Cell(-1), Cell(3), Cell(2)});

  const RunResult run = dir.Run(Args("input.csv"));

  Expected e = Start("input.csv", "out.txt", "Normalization is off.\n");
  e.Raw("disk.read\n")
      .Raw("disk.read\n")
      .Log("Starting compare.\n")
      .Log("SOM index to source spectra out of range -1 / 3\n")
      .Log("SOM index to source spectra out of range 3 / 3\n")
      .Log("MaxBand1 162    MaxBand2 648    MaxBand3 1458\n")
      .Log("Success.\n");
  ExpectRun(dir, run, 0, e);
  EXPECT_EQ(dir.Read("out.txt"), std::string("1,0.444444,0.111111\n") +
                                     kNoResult + "0.111111,0,0\n" + kNoResult +
                                     kNoResult + "0,0,0\n");
  EXPECT_EQ(dir.Read("map.bin.log"), "");
  EXPECT_EQ(dir.Read("src.bin.log"), "");
  EXPECT_EQ(dir.Files(), (std::set<std::string>{
                             "input.csv", "map.bin", "map.bin.log", "out.txt",
                             "src.bin", "src.bin.log", "tarvex_log.txt"}));
}

// The expected colour text and MaxBand line, computed here with the same
// single-precision steps: the source records are normalised again at every
// visit, in place, as the program does in its store.
struct Computed {
  std::string colour;
  std::string max_line;
};

void Normalize(int normalize, Spectrum& s) {
  if (normalize == 1) s.NormalizeByAmplitude();
  if (normalize == 2) s.NormalizeByFlux();
}

Computed Compute(Spectrum input, std::vector<Spectrum> sources,
                 const std::vector<Spectrum>& map, int normalize) {
  Normalize(normalize, input);
  std::vector<float> table;
  float max1 = 0, max2 = 0, max3 = 0;
  for (const Spectrum& cell : map) {
    const std::int32_t k = cell.m_Index;
    if (cell.m_Id == 0 || k < 0 ||
        static_cast<std::size_t>(k) >= sources.size()) {
      table.insert(table.end(), {-1.0f, -1.0f, -1.0f});
      continue;
    }
    Spectrum& src = sources[static_cast<std::size_t>(k)];
    Normalize(normalize, src);
    float e1 = 0, e2 = 0, e3 = 0;
    for (int j = 0; j < 162; ++j) {
      float d = input.m_Values[j] - src.m_Values[j];
      e1 = e1 + d * d;
      d = input.m_Values[162 + j] - src.m_Values[162 + j];
      e2 = e2 + d * d;
      d = input.m_Values[324 + j] - src.m_Values[324 + j];
      e3 = e3 + d * d;
    }
    if (!std::isfinite(e1) || !std::isfinite(e2) || !std::isfinite(e3)) {
      table.insert(table.end(), {-1.0f, -1.0f, -1.0f});
      continue;
    }
    if (e1 > max1) max1 = e1;
    if (e2 > max2) max2 = e2;
    if (e3 > max3) max3 = e3;
    table.insert(table.end(), {e3, e2, e1});
  }
  const float max12 = max1 > max2 ? max1 : max2;
  const float m = max12 > max3 ? max12 : max3;
  Computed c;
  for (std::size_t i = 0; i < table.size(); i += 3) {
    if (table[i] >= 0 && m > 0) {
      c.colour += FloatText(table[i] / m) + "," + FloatText(table[i + 1] / m) +
                  "," + FloatText(table[i + 2] / m) + "\n";
    } else {
      c.colour += kNoResult;
    }
  }
  c.max_line = "MaxBand1 " + FloatText(max1) + "    MaxBand2 " +
               FloatText(max2) + "    MaxBand3 " + FloatText(max3) + "\n";
  return c;
}

Spectrum RandomSpectrum(std::mt19937& engine, float scale) {
  Spectrum s = Record();
  for (float& v : s.m_Values) {
    v = scale * (0.5f + static_cast<float>(engine() % 10000) / 1000.0f);
  }
  return s;
}

// Random spectra from a fixed seed under each normalisation, with sources
// shared by several cells (sources 0, 1, 2 and 4), two empty cells and one
// source (3) that no cell holds; as text and as FITS input.
TEST(ComparisonE2E, SharedSourcesUnderEachNormalization) {
  struct Case {
    int normalize;
    const char* input;
    const char* log_line;
  };
  const Case kCases[] = {
      {0, "input.csv", "Normalization is off.\n"},
      {1, "input.csv", "Normalize by maximum amplitude.\n"},
      {2, "input.csv", "Normalize by flux.\n"},
      {7, "input.csv",
       "Normalize by flux.\n"},  // logged, but normalises nothing
      {0, "input.fit", "Normalization is off.\n"},
      {2, "input.fit", "Normalize by flux.\n"},
  };
  std::mt19937 engine(1234);
  const Spectrum input = RandomSpectrum(engine, 3.0f);
  std::vector<Spectrum> sources;
  for (int k = 0; k < 5; ++k)
    sources.push_back(RandomSpectrum(engine, 1.0f + k));
  std::vector<Spectrum> map = Cells({0, 1, 1, 2, 0, 4, 1, 4, 0, 0, 2, 4});
  map[4] = EmptyCell(3);
  map[9] = EmptyCell(-1);

  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.input) + " -n " + std::to_string(c.normalize));
    CaseDir dir;
    if (std::string(c.input) == "input.csv") {
      WriteCsvSpectrum(dir.Path(c.input), input.m_Values);
    } else {
      WriteFitsSpectrum(dir.Path(c.input), input.m_Values);
    }
    WriteDump(dir.Path("src.bin"), sources);
    WriteDump(dir.Path("map.bin"), map);

    const RunResult run = dir.Run(Args(c.input, c.normalize));

    const Computed expected = Compute(input, sources, map, c.normalize);
    Expected e = Start(c.input, "out.txt", c.log_line);
    e.Raw("disk.read\n")
        .Raw("disk.read\n")
        .Log("Starting compare.\n")
        .Log(expected.max_line)
        .Log("Success.\n");
    ExpectRun(dir, run, 0, e);
    EXPECT_EQ(dir.Read("out.txt"), expected.colour);
  }
}

// The same record visited twice under -n 1 or -n 2 is normalised again in
// place; the second pass divides by about 1, so the two lines agree to the
// last digits, while the dump file stays as it was.
TEST(ComparisonE2E, SecondVisitOfASharedSourceNormalisesAgain) {
  std::mt19937 engine(99);
  const Spectrum input = RandomSpectrum(engine, 1.0f);
  const std::vector<Spectrum> sources = {RandomSpectrum(engine, 2.0f)};
  const std::vector<Spectrum> map = Cells({0, 0, 0});
  for (int normalize : {1, 2}) {
    SCOPED_TRACE(normalize);
    CaseDir dir;
    WriteCsvSpectrum(dir.Path("input.csv"), input.m_Values);
    WriteDump(dir.Path("src.bin"), sources);
    WriteDump(dir.Path("map.bin"), map);
    const std::string dump_before = dir.Read("src.bin");
    const RunResult run = dir.Run(Args("input.csv", normalize));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(dir.Read("out.txt"),
              Compute(input, sources, map, normalize).colour);
    EXPECT_EQ(dir.Read("src.bin"), dump_before);
  }
}

// A source record with a NaN in band 3: its cell gets the no-result line
// and, visited last, it leaves the maxima and the scale of the other cells
// as they were instead of blanking the whole file.
TEST(ComparisonE2E, NanBandErrorKeepsTheRunningMaximum) {
  CaseDir dir;
  const Spectrum zero = Record();
  Spectrum nan_band3 = Bands(1, 1, 1, 0);
  nan_band3.m_Values[400] = std::numeric_limits<float>::quiet_NaN();
  WriteCsvSpectrum(dir.Path("input.csv"), zero.m_Values);
  WriteDump(dir.Path("src.bin"), {Bands(1, 2, 3, 0), nan_band3});
  WriteDump(dir.Path("map.bin"), Cells({0, 1, 0, 1}));

  const RunResult run = dir.Run(Args("input.csv"));

  Expected e = Start("input.csv", "out.txt", "Normalization is off.\n");
  e.Raw("disk.read\n")
      .Raw("disk.read\n")
      .Log("Starting compare.\n")
      .Log("MaxBand1 162    MaxBand2 648    MaxBand3 1458\n")
      .Log("Success.\n");
  ExpectRun(dir, run, 0, e);
  EXPECT_EQ(dir.Read("out.txt"), std::string("1,0.444444,0.111111\n") +
                                     kNoResult + "1,0.444444,0.111111\n" +
                                     kNoResult);
}

// A corrupt source record whose band errors are not all finite, held by the
// first and the last cell: those cells get the no-result line, and the
// MaxBand line and the other lines are those of the map without them,
// instead of an infinite maximum that turns every other line into 0,0,0.
// Source 0 (bands 1, 2, 3) gives e1 162, e2 648, e3 1458 against the zero
// input, source 1 (0, 0, 1) e3 162.
TEST(ComparisonE2E, NonFiniteBandErrorsLeaveTheCellWithoutResult) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Bin {
    int at;
    float value;
  };
  struct Case {
    const char* name;
    float band2;  // bands 1 and 3 of the corrupt record hold 1
    std::vector<Bin> bins;
    std::vector<std::int32_t> map;
    std::string colour;
    std::vector<std::string> logged;  // after "Starting compare."
  };
  const std::vector<std::int32_t> kMap = {2, 0, 1, 2};
  // The colour text of kMap when the corrupt record's cells give `line`.
  auto framed = [](const std::string& line) {
    return line + "1,0.444444,0.111111\n0.111111,0,0\n" + line;
  };
  const std::string kMaxLine =
      "MaxBand1 162    MaxBand2 648    MaxBand3 1458\n";
  const Case kCases[] = {
      {"bin of 1e20: band-3 error infinite",
       1,
       {{400, 1e20f}},
       kMap,
       framed(kNoResult),
       {kMaxLine}},
      {"NaN in band 1 only",
       1,
       {{10, kNaN}},
       kMap,
       framed(kNoResult),
       {kMaxLine}},
      {"infinity in band 2",
       1,
       {{200, kInf}},
       kMap,
       framed(kNoResult),
       {kMaxLine}},
      {"-infinity in band 3",
       1,
       {{330, -kInf}},
       kMap,
       framed(kNoResult),
       {kMaxLine}},
      {"NaN of either sign in bands 1 and 2",
       1,
       {{10, -kNaN}, {200, kNaN}},
       kMap,
       framed(kNoResult),
       {kMaxLine}},
      {"band 2 of 2e18: every square finite, their sum infinite",
       2e18f,
       {},
       kMap,
       framed(kNoResult),
       {kMaxLine}},
      {"no other cell measured",
       1,
       {{400, 1e20f}},
       {2, 2, -1, 2},
       std::string(kNoResult) + kNoResult + kNoResult + kNoResult,
       {"SOM index to source spectra out of range -1 / 3\n",
        "MaxBand1 0    MaxBand2 0    MaxBand3 0\n"}},
      {"NaN in bin 486 alone: in no band, so measured",
       1,
       {{486, kNaN}},
       kMap,
       framed("0.111111,0.111111,0.111111\n"),
       {kMaxLine}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CaseDir dir;
    const Spectrum zero = Record();
    Spectrum corrupt = Bands(1, c.band2, 1, 0);
    for (const Bin& bin : c.bins) corrupt.m_Values[bin.at] = bin.value;
    WriteCsvSpectrum(dir.Path("input.csv"), zero.m_Values);
    WriteDump(dir.Path("src.bin"),
              {Bands(1, 2, 3, 0), Bands(0, 0, 1, 0), corrupt});
    WriteDump(dir.Path("map.bin"), Cells(c.map));

    const RunResult run = dir.Run(Args("input.csv"));

    Expected e = Start("input.csv", "out.txt", "Normalization is off.\n");
    e.Raw("disk.read\n").Raw("disk.read\n").Log("Starting compare.\n");
    for (const std::string& line : c.logged) e.Log(line);
    e.Log("Success.\n");
    ExpectRun(dir, run, 0, e);
    EXPECT_EQ(dir.Read("out.txt"), c.colour);
  }
}

// No cell holds anything: maxima 0, every line the no-result line.
TEST(ComparisonE2E, AllCellsEmpty) {
  CaseDir dir;
  const Spectrum zero = Record();
  WriteCsvSpectrum(dir.Path("input.csv"), zero.m_Values);
  WriteDump(dir.Path("src.bin"), {Bands(1, 2, 3, 0)});
  WriteDump(dir.Path("map.bin"), {EmptyCell(0), EmptyCell(0), EmptyCell()});

  const RunResult run = dir.Run(Args("input.csv"));

  Expected e = Start("input.csv", "out.txt", "Normalization is off.\n");
  e.Raw("disk.read\n")
      .Raw("disk.read\n")
      .Log("Starting compare.\n")
      .Log("MaxBand1 0    MaxBand2 0    MaxBand3 0\n")
      .Log("Success.\n");
  ExpectRun(dir, run, 0, e);
  EXPECT_EQ(dir.Read("out.txt"),
            std::string(kNoResult) + kNoResult + kNoResult);
}

// Flat spectra under -n 1: the amplitude warning goes to the console
// alone, untimed, for the input and at every visit of a source; all errors
// are 0, so every line is the no-result line.
TEST(ComparisonE2E, FlatSpectraUnderAmplitudeNormalisation) {
  CaseDir dir;
  const Spectrum zero = Record();
  WriteCsvSpectrum(dir.Path("input.csv"), zero.m_Values);
  WriteDump(dir.Path("src.bin"), {Bands(0, 0, 0, 0)});
  WriteDump(dir.Path("map.bin"), Cells({0, 0}));

  const RunResult run = dir.Run(Args("input.csv", 1));

  // The text header packs plate 266, MJD 51630 and fiber 637.
  Expected e =
      Start("input.csv", "out.txt", "Normalize by maximum amplitude.\n");
  e.Raw("warning spectrum 75094095638298624 has min=max=0.000000\n")
      .Raw("disk.read\n")
      .Raw("disk.read\n")
      .Log("Starting compare.\n")
      .Raw("warning spectrum 0 has min=max=0.000000\n")
      .Raw("warning spectrum 0 has min=max=0.000000\n")
      .Log("MaxBand1 0    MaxBand2 0    MaxBand3 0\n")
      .Log("Success.\n");
  ExpectRun(dir, run, 0, e);
  EXPECT_EQ(dir.Read("out.txt"), std::string(kNoResult) + kNoResult);
}

// Every way the road ends without a complete colour file: its log line
// (after the store's own line where a store is at fault), exit status 1 and
// the files left behind. The input is the zero spectrum as text, the map
// cells hold sources 0, 1, 0, 1 ...
TEST(ComparisonE2E, FailuresEndWithStatusOne) {
  constexpr int kNoFile = -1;
  constexpr int k1999Bytes = -2;
  struct Case {
    const char* name;
    int map_count;
    int source_count;
    const char* input;
    const char* out;
    std::string console;  // after the normalisation line
    std::string log;      // after the normalisation line
    std::string map_log;
    std::set<std::string> files;
  };
  const std::string kRun =
      "disk.read\ndisk.read\nT> Starting compare.\n"
      "T> MaxBand1 162    MaxBand2 648    MaxBand3 1458\n";
  const std::string kRunLog =
      "T> Starting compare.\n"
      "T> MaxBand1 162    MaxBand2 648    MaxBand3 1458\n";
  const std::set<std::string> kStoreFiles = {"input.csv",   "map.bin",
                                             "map.bin.log", "src.bin",
                                             "src.bin.log", "tarvex_log.txt"};
  const Case kCases[] = {
      {"input neither reader accepts",
       4,
       2,
       "input.txt",
       "out.txt",
       "T> Error: Could not load spectrum from FITS/CSV.\n",
       "T> Error: Could not load spectrum from FITS/CSV.\n",
       "<missing>",
       {"input.txt", "map.bin", "src.bin", "tarvex_log.txt"}},
      {"map file missing",
       kNoFile,
       2,
       "input.csv",
       "out.txt",
       "T> SpectraVFSMemOnly file not found map.bin\ndisk.read\n"
       "T> Error: Could not load spectra from SOM dump file.\n",
       "T> Error: Could not load spectra from SOM dump file.\n",
       "T> SpectraVFSMemOnly file not found map.bin\n",
       {"input.csv", "map.bin.log", "src.bin", "src.bin.log",
        "tarvex_log.txt"}},
      {"source file of 1999 bytes", 4, k1999Bytes, "input.csv", "out.txt",
       "disk.read\nT> SpectraVFSMemOnly wrong file size 1999\n"
       "T> Error: Could not load spectra from source dump file.\n",
       "T> Error: Could not load spectra from source dump file.\n", "",
       kStoreFiles},
      {"S equal to N", 3, 3, "input.csv", "out.txt",
       "disk.read\ndisk.read\n"
       "T> Warning: Source spectra greater than SOM map.3 / 3\n",
       "T> Warning: Source spectra greater than SOM map.3 / 3\n", "",
       kStoreFiles},
      {"S above N", 2, 5, "input.csv", "out.txt",
       "disk.read\ndisk.read\n"
       "T> Warning: Source spectra greater than SOM map.5 / 2\n",
       "T> Warning: Source spectra greater than SOM map.5 / 2\n", "",
       kStoreFiles},
      {"output folder missing", 4, 2, "input.csv", "nodir/out.txt",
       kRun + "T> Error: Could not write nodir/out.txt\n",
       kRunLog + "T> Error: Could not write nodir/out.txt\n", "", kStoreFiles},
      {"output device full", 4, 2, "input.csv", "/dev/full",
       kRun + "T> Error: Could not write /dev/full\n",
       kRunLog + "T> Error: Could not write /dev/full\n", "", kStoreFiles},
  };
  const Spectrum zero = Record();
  const std::vector<Spectrum> kSources = {Bands(1, 2, 3, 0), Bands(0, 0, 1, 0),
                                          Bands(0, 0, 0, 0), Bands(0, 0, 0, 0),
                                          Bands(0, 0, 0, 0)};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CaseDir dir;
    if (std::string(c.input) == "input.csv") {
      WriteCsvSpectrum(dir.Path(c.input), zero.m_Values);
    } else {
      dir.Write(c.input, "0 51630 266 637 2 0.12\n1 2 3 4 5 6 7 8 9\n");
    }
    if (c.map_count >= 0) {
      std::vector<std::int32_t> indices;
      for (int i = 0; i < c.map_count; ++i) indices.push_back(i % 2);
      WriteDump(dir.Path("map.bin"), Cells(indices));
    }
    if (c.source_count == k1999Bytes) {
      dir.Write("src.bin", std::string(1999, '\0'));
    } else {
      WriteDump(dir.Path("src.bin"),
                std::vector<Spectrum>(kSources.begin(),
                                      kSources.begin() + c.source_count));
    }

    const RunResult run = dir.Run(Args(c.input, 0, c.out));

    Expected e = Start(c.input, c.out, "Normalization is off.\n");
    e.Append(c.console, c.log);
    ExpectRun(dir, run, 1, e);
    EXPECT_EQ(NormalizeTimes(dir.Read("map.bin.log")), c.map_log);
    EXPECT_EQ(dir.Files(), c.files);
  }
}

}  // namespace
}  // namespace tarvex_test
