// The vectorised cell loop against the plain one, and the whole comparison
// road against a reference written straight from its rules, on a random
// 10,000-cell map whose cells share sources, and whose sources include NaN,
// flat, zero, negative, infinite, subnormal and widely ranged records.
// Both loops must agree in every byte: the result table, the maxima, the
// console and log texts (time stamps aside) and the source records that
// the normalisations change in the store's memory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/cell_comparison.h"
#include "app/comparison.h"
#include "app/options.h"
#include "core/parallel_tasks.h"
#include "core/platform_console.h"
#include "core/spectra_vfs.h"
#include "core/spectrum.h"
#include "tests/temp_dir.h"

namespace {

constexpr int kSide = 100;
constexpr int kCells = kSide * kSide;
constexpr int kSources = 3000;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A record with random padding bytes, as a dump file may hold.
Spectrum RandomRecord(std::mt19937& rng) {
  Spectrum s;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&s);
  for (std::size_t i = 0; i < sizeof(Spectrum); ++i) {
    bytes[i] = static_cast<unsigned char>(rng());
  }
  s.Clear();
  return s;
}

// Source record k: mostly smooth spectra, with every kind of record that
// sends a fast path to its fallback mixed in.
Spectrum Source(int k, std::mt19937& rng) {
  Spectrum s = RandomRecord(rng);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float level = 1.0f + 100.0f * unit(rng);
  for (std::size_t b = 0; b < Spectrum::kNumBins; ++b) {
    s.m_Values[b] = level * (1.0f + 0.5f * std::sin(0.03f * b + k)) *
                    (0.9f + 0.2f * unit(rng));
  }
  float* v = s.m_Values;
  switch (k % 23) {
    case 1:  // a NaN bin in one band, or in the last bin
      v[(k / 23 * 97) % Spectrum::kNumBins] = kNaN;
      break;
    case 2:  // all bins equal: no amplitude
      for (std::size_t b = 0; b < Spectrum::kNumBins; ++b) v[b] = 5.0f;
      break;
    case 3:  // all zero, of both signs
      for (std::size_t b = 0; b < Spectrum::kNumBins; ++b) {
        v[b] = (b % 3 == 0) ? -0.0f : 0.0f;
      }
      break;
    case 4:  // negative flux
      for (std::size_t b = 0; b < Spectrum::kNumBins; ++b) v[b] = -v[b];
      break;
    case 5:  // widely ranged: no exact sum in any order
      v[7] = 1e-7f;
      v[300] = 3e7f;
      break;
    case 6:  // zeros at the extremes, -0 first
      v[10] = -0.0f;
      v[20] = 0.0f;
      for (std::size_t b = 30; b < 40; ++b) v[b] = 0.0f;
      break;
    case 7:  // an infinite bin
      v[200] = (k / 23) % 2 ? kInf : -kInf;
      break;
    case 8:  // a subnormal bin
      v[100] = std::numeric_limits<float>::denorm_min() * 3;
      break;
    case 9:  // crossing zero
      for (std::size_t b = 0; b < Spectrum::kNumBins; ++b) v[b] -= level;
      break;
    case 10:  // so large that the flux overflows
      for (std::size_t b = 0; b < Spectrum::kNumBins; ++b) v[b] = 3e37f;
      v[5] = 1e37f;
      break;
    case 11:  // every bin NaN
      for (std::size_t b = 0; b < Spectrum::kNumBins; ++b) v[b] = kNaN;
      break;
    case 12:  // tiny values
      for (std::size_t b = 0; b < Spectrum::kNumBins; ++b) v[b] *= 1e-30f;
      break;
    default:
      break;
  }
  s.CalculateMinMax();
  s.m_Id = static_cast<std::uint64_t>(k + 1) << 22;
  return s;
}

// The map: a few cells empty, a few out of range, many sharing the
// source of the cell to the left or above, the rest random.
std::vector<Spectrum> MapCells(std::mt19937& rng) {
  std::vector<Spectrum> cells;
  std::vector<std::int32_t> index(kCells, -1);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < kCells; ++i) {
    Spectrum c = RandomRecord(rng);
    const float r = unit(rng);
    std::int32_t k = static_cast<std::int32_t>(rng() % kSources);
    if (r < 0.35f && i % kSide > 0 && index[i - 1] >= 0) {
      k = index[i - 1];
    } else if (r < 0.5f && i >= kSide && index[i - kSide] >= 0) {
      k = index[i - kSide];
    }
    c.m_Id = 1000 + i;
    if (r > 0.96f) {
      c.m_Id = 0;  // empty, whatever its index
    } else if (r > 0.95f) {
      const std::int32_t wrong[] = {-1, -7, kSources, kSources + 12};
      k = wrong[rng() % 4];
    }
    c.m_Index = k;
    index[i] = c.m_Id != 0 ? k : -1;
    cells.push_back(c);
  }
  // Out-of-range and empty cells on both sides of the boundaries of 2 and
  // 8 parts, and the first source held at the boundaries of 8 parts too.
  for (int t = 1; t < 8; ++t) {
    const int boundary = kCells / 8 * t;
    cells[boundary - 1].m_Index = t % 2 ? -1 : kSources;
    cells[boundary].m_Index = t % 2 ? kSources + t : -t;
    cells[boundary + 1].m_Id = 0;
    cells[boundary + 2].m_Index = cells[0].m_Index;
  }
  return cells;
}

void WriteDump(const std::string& path, const std::vector<Spectrum>& records) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(records.data(), sizeof(Spectrum), records.size(), file),
            records.size());
  std::fclose(file);
}

void WriteInput(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fprintf(file, "0 51630 266 637 2 0.12\n");
  for (std::size_t i = 0; i < Spectrum::kMaxSamples; ++i) {
    const float v = 40.0f * (1.0f + 0.5f * std::sin(0.004f * i + 3.0f));
    std::fprintf(file, "%.9g\n", static_cast<double>(v));
  }
  std::fclose(file);
}

// Length of a time stamp "M/D/Y H:M:S> " at `at`, or 0 when none starts
// there: six numbers, each followed by its separator, then a blank.
std::size_t StampLength(const std::string& text, std::size_t at) {
  std::size_t i = at;
  for (const char separator : {'/', '/', ' ', ':', ':', '>'}) {
    const std::size_t digits_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits_start || i >= text.size() || text[i] != separator) {
      return 0;
    }
    ++i;
  }
  if (i >= text.size() || text[i] != ' ') return 0;
  return i + 1 - at;
}

std::string WithoutTimeStamps(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t stamp = StampLength(text, i);
    if (stamp != 0) {
      i += stamp;
    } else {
      out += text[i++];
    }
  }
  return out;
}

void Normalize(int normalize, Spectrum* s) {
  if (normalize == 1) s->NormalizeByAmplitude();
  if (normalize == 2) s->NormalizeByFlux();
}

class CellComparisonParity : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(20111109);
    std::vector<Spectrum> sources;
    for (int k = 0; k < kSources; ++k) sources.push_back(Source(k, rng));
    WriteDump(m_Dir.File("src.bin"), sources);
    WriteDump(m_Dir.File("map.bin"), MapCells(rng));
    WriteInput(m_Dir.File("input.csv"));
    ASSERT_TRUE(m_Input.LoadFromCSV(m_Dir.File("input.csv")));
  }

  TempDir m_Dir;
  Spectrum m_Input;
};

struct LoopRun {
  CellErrors errors;
  std::string console;
  std::string log;
  std::vector<unsigned char> sources_after;
};

LoopRun RunLoop(const Spectrum& input, const std::string& map_path,
                const std::string& source_path, int normalize, CellLoop loop,
                std::uint64_t min_share = kMinCellShare) {
  LoopRun run;
  std::ostringstream console;
  std::ostringstream log;
  std::ostream* previous = SetConsoleStream(&console);
  {
    SpectraVFS map(map_path, true);
    SpectraVFS source(source_path, true);
    CompareCells(input, map, source, normalize, &log, &run.errors, loop,
                 min_share);
    const auto* first =
        reinterpret_cast<const unsigned char*>(source.BeginRead(0));
    run.sources_after.assign(first,
                             first + source.GetNumSpectra() * kRecordSize);
  }
  SetConsoleStream(previous);
  run.console = WithoutTimeStamps(console.str());
  run.log = WithoutTimeStamps(log.str());
  return run;
}

std::uint32_t Bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof(b));
  return b;
}

// The plain and the fast run agree in every byte but the result table,
// which each test compares in its own way.
void ExpectSameExceptTable(const LoopRun& plain, const LoopRun& fast) {
  EXPECT_EQ(Bits(plain.errors.max1), Bits(fast.errors.max1));
  EXPECT_EQ(Bits(plain.errors.max2), Bits(fast.errors.max2));
  EXPECT_EQ(Bits(plain.errors.max3), Bits(fast.errors.max3));
  EXPECT_EQ(plain.console, fast.console);
  EXPECT_EQ(plain.log, fast.log);
  EXPECT_TRUE(plain.sources_after == fast.sources_after)
      << "the normalised source records differ";
}

TEST(WithoutTimeStamps, DropsEveryStamp) {
  EXPECT_EQ(WithoutTimeStamps("12/15/2026 13:5:9> a\n1/1/2011 0:0:0> b"
                              "3/7/2011 9:5:2> c 1/2"),
            "a\nbc 1/2");
}

TEST_F(CellComparisonParity, FastLoopMatchesPlainLoop) {
  if (!__builtin_cpu_supports("avx2")) {
    std::printf("note: no AVX2 here, so both runs take the plain loop\n");
  }
  for (int normalize : {0, 1, 2, 7}) {
    SCOPED_TRACE("normalize " + std::to_string(normalize));
    Spectrum input = m_Input;
    Normalize(normalize, &input);
    const LoopRun plain =
        RunLoop(input, m_Dir.File("map.bin"), m_Dir.File("src.bin"), normalize,
                CellLoop::kPlain);
    // The work in 1, 2 and 8 parts, whatever the machine's processors.
    for (const unsigned parts : {1u, 2u, 8u}) {
      SCOPED_TRACE(std::to_string(parts) + " parts");
      SetPartCountForTesting(parts);
      const LoopRun fast =
          RunLoop(input, m_Dir.File("map.bin"), m_Dir.File("src.bin"),
                  normalize, CellLoop::kFast);
      SetPartCountForTesting(0);
      ASSERT_EQ(plain.errors.table.size(), std::size_t{kCells} * 3);
      ASSERT_EQ(fast.errors.table.size(), plain.errors.table.size());
      int differing = 0;
      for (std::size_t i = 0; i < plain.errors.table.size(); ++i) {
        if (Bits(plain.errors.table[i]) != Bits(fast.errors.table[i]) &&
            ++differing <= 5) {
          ADD_FAILURE() << "cell " << i / 3 << " value " << i % 3 << ": plain "
                        << plain.errors.table[i] << ", fast "
                        << fast.errors.table[i];
        }
      }
      EXPECT_EQ(differing, 0);
      ExpectSameExceptTable(plain, fast);
    }

    // The fixture reaches the paths it is meant to reach.
    EXPECT_NE(plain.log.find("SOM index to source spectra out of range -7 / "
                             "3000\n"),
              std::string::npos);
    EXPECT_NE(plain.log.find("out of range 3000 / 3000\n"), std::string::npos);
    if (normalize == 1) {
      EXPECT_NE(plain.console.find("warning spectrum "), std::string::npos);
    }
    // Records with NaN or infinite errors leave cells that hold a source
    // without a result, and nothing but finite values reaches the table.
    SpectraVFS map(m_Dir.File("map.bin"), true);
    int unmeasured_cells = 0;
    int non_finite_values = 0;
    for (std::uint64_t i = 0; i < map.GetNumSpectra(); ++i) {
      const Spectrum* cell = map.BeginRead(i);
      const float* triple = &plain.errors.table[i * 3];
      if (!cell->IsEmpty() && cell->m_Index >= 0 && cell->m_Index < kSources &&
          triple[0] == -1.0f) {
        ++unmeasured_cells;
      }
      for (int v = 0; v < 3; ++v) {
        if (!std::isfinite(triple[v])) ++non_finite_values;
      }
      map.EndRead(i);
    }
    EXPECT_GT(unmeasured_cells, 0);
    EXPECT_EQ(non_finite_values, 0);
  }
}

// The colour text as the rules give it: cells in order, each source record
// normalised in place at every visit, band sums in order in single
// precision, a cell whose errors are not all finite left without a result
// and out of the maxima, every value through a fresh stream.
std::string ReferenceColourText(Spectrum input, const std::string& map_path,
                                const std::string& source_path, int normalize) {
  auto read_all = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<Spectrum> records;
    Spectrum s;
    while (file.read(reinterpret_cast<char*>(&s), sizeof(s))) {
      records.push_back(s);
    }
    return records;
  };
  const std::vector<Spectrum> map = read_all(map_path);
  std::vector<Spectrum> sources = read_all(source_path);
  Normalize(normalize, &input);
  std::vector<float> table(map.size() * 3, -1.0f);
  float max[3] = {0.0f, 0.0f, 0.0f};
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map[i].m_Id == 0) continue;
    const std::int32_t k = map[i].m_Index;
    if (k < 0 || static_cast<std::size_t>(k) >= sources.size()) continue;
    Spectrum& src = sources[static_cast<std::size_t>(k)];
    Normalize(normalize, &src);
    float e[3] = {0.0f, 0.0f, 0.0f};
    for (int band = 0; band < 3; ++band) {
      for (int j = 0; j < 162; ++j) {
        const float d =
            input.m_Values[band * 162 + j] - src.m_Values[band * 162 + j];
        const float square = d * d;
        e[band] = e[band] + square;
      }
    }
    if (!std::isfinite(e[0]) || !std::isfinite(e[1]) || !std::isfinite(e[2])) {
      continue;
    }
    for (int band = 0; band < 3; ++band) {
      if (e[band] > max[band]) max[band] = e[band];
    }
    table[i * 3] = e[2];
    table[i * 3 + 1] = e[1];
    table[i * 3 + 2] = e[0];
  }
  const float max12 = max[0] > max[1] ? max[0] : max[1];
  const float top = max12 > max[2] ? max12 : max[2];
  std::string text;
  for (std::size_t i = 0; i < map.size(); ++i) {
    const float* t = &table[i * 3];
    if (!(t[0] >= 0.0f && top > 0.0f)) {
      text += "-1.0,-1.0,-1.0\n";
      continue;
    }
    for (int v = 0; v < 3; ++v) {
      std::ostringstream out;
      out.imbue(std::locale::classic());
      out << t[v] / top;
      text += out.str();
      text += v < 2 ? "," : "\n";
    }
  }
  return text;
}

TEST_F(CellComparisonParity, ColourFileMatchesReference) {
  for (int normalize : {0, 1, 2}) {
    SCOPED_TRACE("normalize " + std::to_string(normalize));
    Options options;
    options.somdumpfile = m_Dir.File("map.bin");
    options.sourcedumpfile = m_Dir.File("src.bin");
    options.fitsfile = m_Dir.File("input.csv");
    options.outfile = m_Dir.File("colours.txt");
    options.normalize = normalize;
    std::ostringstream console;
    std::ostringstream log;
    std::ostream* previous = SetConsoleStream(&console);
    RunComparison(options, &log);
    SetConsoleStream(previous);

    std::ifstream file(options.outfile, std::ios::binary);
    std::stringstream written;
    written << file.rdbuf();
    std::ostringstream reference_console;
    previous = SetConsoleStream(&reference_console);
    const std::string expected = ReferenceColourText(
        m_Input, options.somdumpfile, options.sourcedumpfile, normalize);
    SetConsoleStream(previous);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), kCells);
    EXPECT_TRUE(written.str() == expected)
        << "the colour file differs from the reference";
  }
}

// Records whose band errors are not all finite, mixed into the groups of
// eight with good ones and each held by several cells: under each
// normalisation their cells, and only theirs, get the no-result triple in
// both loops, and the maxima and every other cell are those of the same map
// with those cells empty.
TEST(CellComparisonNonFinite, CellsWithNonFiniteErrorsAreLeftOut) {
  struct Bad {
    const char* what;
    bool bad[3];  // under -n 0, 1 and 2
  };
  // Source k for k below 9; sources 9 to 15 are good.
  const Bad kBad[] = {
      {"good", {false, false, false}},
      {"NaN in band 1", {true, true, true}},
      {"good", {false, false, false}},
      {"infinity in band 2", {true, true, true}},
      {"1e20 in band 3: infinite square", {true, false, false}},
      {"2e18 all over band 2: infinite sum", {true, false, false}},
      {"NaN in bin 486 only: NaN flux", {false, false, true}},
      {"-infinity in band 3", {true, true, true}},
      {"-NaN in band 1, NaN in band 2", {true, true, true}},
  };
  constexpr int kBadKinds = sizeof(kBad) / sizeof(kBad[0]);
  constexpr int kSourceCount = 16;
  constexpr int kCellCount = 70;
  std::mt19937 rng(77);
  std::vector<Spectrum> sources;
  for (int k = 0; k < kSourceCount; ++k) {
    Spectrum s = Source(0, rng);  // a smooth record of random level
    float* v = s.m_Values;
    switch (k) {
      case 1:
        v[10] = kNaN;
        break;
      case 3:
        v[200] = kInf;
        break;
      case 4:
        v[400] = 1e20f;
        break;
      case 5:
        for (int b = 162; b < 324; ++b) v[b] = 2e18f;
        break;
      case 6:
        v[486] = kNaN;
        break;
      case 7:
        v[330] = -kInf;
        break;
      case 8:
        v[10] = -kNaN;
        v[200] = kNaN;
        break;
      default:
        break;
    }
    s.m_Id = static_cast<std::uint64_t>(k + 1);
    sources.push_back(s);
  }
  // Every source held by four or five cells, spread across the groups; one
  // empty cell and one out of range.
  std::vector<Spectrum> cells;
  for (int i = 0; i < kCellCount; ++i) {
    Spectrum c = RandomRecord(rng);
    c.m_Id = 1000 + i;
    c.m_Index = (i * 7) % kSourceCount;
    if (i == 20) c.m_Id = 0;
    if (i == 33) c.m_Index = kSourceCount;
    cells.push_back(c);
  }
  TempDir dir;
  WriteDump(dir.File("src.bin"), sources);
  WriteDump(dir.File("map.bin"), cells);

  for (int normalize : {0, 1, 2}) {
    SCOPED_TRACE("normalize " + std::to_string(normalize));
    Spectrum input = Source(22, rng);  // smooth as well
    Normalize(normalize, &input);
    auto is_bad = [&](const Spectrum& c) {
      return c.m_Id != 0 && c.m_Index >= 0 && c.m_Index < kBadKinds &&
             kBad[c.m_Index].bad[normalize];
    };
    std::vector<Spectrum> emptied = cells;
    for (Spectrum& c : emptied) {
      if (is_bad(c)) c.m_Id = 0;
    }
    WriteDump(dir.File("emptied.bin"), emptied);

    const LoopRun plain =
        RunLoop(input, dir.File("map.bin"), dir.File("src.bin"), normalize,
                CellLoop::kPlain);
    const LoopRun as_empty =
        RunLoop(input, dir.File("emptied.bin"), dir.File("src.bin"), normalize,
                CellLoop::kPlain);
    ASSERT_EQ(plain.errors.table.size(), std::size_t{kCellCount} * 3);
    for (int i = 0; i < kCellCount; ++i) {
      SCOPED_TRACE("cell " + std::to_string(i));
      const float* t = &plain.errors.table[static_cast<std::size_t>(i) * 3];
      if (is_bad(cells[i])) {
        EXPECT_EQ(Bits(t[0]), Bits(-1.0f)) << kBad[cells[i].m_Index].what;
        EXPECT_EQ(Bits(t[1]), Bits(-1.0f));
        EXPECT_EQ(Bits(t[2]), Bits(-1.0f));
      } else if (cells[i].m_Id != 0 && cells[i].m_Index < kSourceCount) {
        EXPECT_GE(t[0], 0.0f) << "a good record left without a result";
      }
      for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(Bits(t[v]), Bits(as_empty.errors.table[i * 3 + v]));
      }
    }
    EXPECT_EQ(Bits(plain.errors.max1), Bits(as_empty.errors.max1));
    EXPECT_EQ(Bits(plain.errors.max2), Bits(as_empty.errors.max2));
    EXPECT_EQ(Bits(plain.errors.max3), Bits(as_empty.errors.max3));
    EXPECT_GT(plain.errors.max1, 0.0f);
    EXPECT_TRUE(std::isfinite(plain.errors.max1) &&
                std::isfinite(plain.errors.max2) &&
                std::isfinite(plain.errors.max3));

    for (const unsigned parts : {1u, 2u, 8u}) {
      SCOPED_TRACE(std::to_string(parts) + " parts");
      SetPartCountForTesting(parts);
      const LoopRun fast =
          RunLoop(input, dir.File("map.bin"), dir.File("src.bin"), normalize,
                  CellLoop::kFast);
      SetPartCountForTesting(0);
      ASSERT_EQ(fast.errors.table.size(), plain.errors.table.size());
      for (std::size_t i = 0; i < plain.errors.table.size(); ++i) {
        EXPECT_EQ(Bits(plain.errors.table[i]), Bits(fast.errors.table[i]))
            << "cell " << i / 3 << " value " << i % 3;
      }
      ExpectSameExceptTable(plain, fast);
    }
  }
}

}  // namespace
