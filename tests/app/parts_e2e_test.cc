// Both roads run whole with the work split into 1, 2 and 8 parts, whatever
// the processors of the machine: every output file, message and store log
// is the same byte for byte, and the same as the production program's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/spectrum.h"
#include "tests/app/e2e_support.h"

namespace tarvex_test {
namespace {

// What one run leaves: its status, texts and files.
struct Outcome {
  int exit_status = -1;
  std::string out;
  std::string err;
  std::set<std::string> files;
  std::vector<std::string> contents;  // of `files`, in order
};

// Runs the parts driver with `parts` (0: the production program) in a
// fresh folder prepared by `prepare`.
template <typename Prepare>
Outcome RunWithParts(unsigned parts, const std::vector<std::string>& args,
                     const Prepare& prepare) {
  CaseDir dir;
  prepare(dir);
  RunResult run;
  if (parts == 0) {
    run = dir.Run(args);
  } else {
    std::vector<std::string> driver_args = {std::to_string(parts)};
    driver_args.insert(driver_args.end(), args.begin(), args.end());
    run = dir.RunProgram(TARVEX_PARTS_DRIVER, "tarvex", driver_args);
  }
  Outcome outcome;
  outcome.exit_status = run.exit_status;
  outcome.out = run.out;
  outcome.err = NormalizeTimes(run.err);
  outcome.files = dir.Files();
  for (const std::string& name : outcome.files) {
    const std::string text = dir.Read(name);
    outcome.contents.push_back(name == "tarvex_log.txt" ? NormalizeTimes(text)
                                                        : text);
  }
  return outcome;
}

void ExpectSameOutcome(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.exit_status, b.exit_status);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
  ASSERT_EQ(a.files, b.files);
  std::size_t i = 0;
  for (const std::string& name : a.files) {
    EXPECT_TRUE(a.contents[i] == b.contents[i]) << name << " differs";
    ++i;
  }
}

constexpr int kBins = static_cast<int>(Spectrum::kNumBins);
// 64 cells: 8 parts of 8 cells, or 2 of 32.
constexpr std::int32_t kCells = 64;
constexpr std::int32_t kSources = 24;

// Sources shared by cells of every part; cells that are empty or out of
// range on both sides of the part boundaries 8, 16, 32 and 56; one flat
// source, which normalisation by amplitude warns about at every visit.
void PrepareComparison(const CaseDir& dir) {
  std::mt19937 engine(20261215);
  std::uniform_real_distribution<float> unit(0.5f, 1.5f);
  float input[kBins];
  for (int j = 0; j < kBins; ++j) input[j] = 10.0f * unit(engine);
  WriteCsvSpectrum(dir.Path("input.csv"), input);
  std::vector<Spectrum> sources;
  for (std::int32_t k = 0; k < kSources; ++k) {
    Spectrum s = Record();
    for (int j = 0; j < kBins; ++j) {
      s.m_Values[j] = k == 5 ? 3.0f : 10.0f * unit(engine);
    }
    s.CalculateMinMax();
    s.m_Id = static_cast<std::uint64_t>(k + 1);
    sources.push_back(s);
  }
  WriteDump(dir.Path("src.bin"), sources);
  std::vector<Spectrum> map;
  for (std::int32_t i = 0; i < kCells; ++i) {
    map.push_back(Cell((i * 5) % kSources));
  }
  map[7] = Cell(-1);
  map[8] = Cell(kSources);
  map[15] = EmptyCell(3);
  map[16] = EmptyCell();
  map[31] = Cell(kSources + 9);
  map[32] = Cell(-3);
  map[55] = Cell(kSources);
  map[56] = EmptyCell(kSources);
  map[63] = Cell(-1);
  WriteDump(dir.Path("map.bin"), map);
}

TEST(PartsE2E, ComparisonIsTheSameInEveryNumberOfParts) {
  for (const int normalize : {0, 1, 2}) {
    SCOPED_TRACE("normalize " + std::to_string(normalize));
    const std::vector<std::string> args = {"-f", "input.csv",
                                           "-m", "map.bin",
                                           "-s", "src.bin",
                                           "-o", "out.txt",
                                           "-n", std::to_string(normalize)};
    const Outcome production = RunWithParts(0, args, PrepareComparison);
    EXPECT_EQ(production.exit_status, 0);
    // The fixture reaches what it is meant to reach.
    EXPECT_NE(production.err.find("out of range -3 / 24\n"), std::string::npos);
    EXPECT_NE(production.err.find("out of range 24 / 24\n"), std::string::npos);
    if (normalize == 1) {
      EXPECT_NE(production.err.find("warning"), std::string::npos);
    }
    for (const unsigned parts : {1u, 2u, 8u}) {
      SCOPED_TRACE(std::to_string(parts) + " parts");
      ExpectSameOutcome(RunWithParts(parts, args, PrepareComparison),
                        production);
    }
  }
}

// Maps of 8 x 8 cells: indices held by several cells in different parts,
// empty cells at the boundaries, and indices that map 1 holds and map 2
// does not.
void PrepareVectorField(const CaseDir& dir) {
  std::mt19937 engine(7);
  std::vector<std::int32_t> m1;
  for (std::int32_t i = 0; i < kCells; ++i) {
    m1.push_back(engine() % 4 == 0 ? -1
                                   : static_cast<std::int32_t>(engine() % 40));
  }
  for (const std::int32_t boundary : {8, 16, 32, 56}) m1[boundary - 1] = -1;
  // Held in the first and last part of both maps.
  m1[0] = 63;
  m1[kCells - 1] = 63;
  std::vector<std::int32_t> m2;
  for (std::int32_t i = 0; i < kCells; ++i) {
    m2.push_back(engine() % 4 == 0 ? -1 : m1[engine() % kCells]);
  }
  for (const std::int32_t boundary : {8, 16, 32, 56}) m2[boundary] = -1;
  m2[1] = 63;
  m2[kCells - 2] = 63;
  WriteDump(dir.Path("m1.bin"), Cells(m1));
  WriteDump(dir.Path("m2.bin"), Cells(m2));
}

TEST(PartsE2E, VectorFieldIsTheSameInEveryNumberOfParts) {
  const std::vector<std::string> args = {"--m1",   "m1.bin", "--m2",
                                         "m2.bin", "-o",     "field.txt"};
  const Outcome production = RunWithParts(0, args, PrepareVectorField);
  EXPECT_EQ(production.exit_status, 0);
  EXPECT_EQ(production.files.count("field_vectorfield.txt"), 1u);
  EXPECT_EQ(production.files.count("field_distancefield.txt"), 1u);
  for (const unsigned parts : {1u, 2u, 8u}) {
    SCOPED_TRACE(std::to_string(parts) + " parts");
    ExpectSameOutcome(RunWithParts(parts, args, PrepareVectorField),
                      production);
  }
}

// Memory that runs out inside a part on a thread of its own: the driver
// makes every allocation off the main thread fail. The failure comes back
// to the main thread, the run ends with the out-of-memory line and exit 1,
// and the earlier output files keep their bytes.
TEST(PartsE2E, MemoryThatRunsOutInAWorkerEndsTheRun) {
  struct Case {
    const char* name;
    void (*prepare)(const CaseDir&);
    std::vector<std::string> args;
    std::vector<std::string> outputs;
    Expected expected;
  };
  Expected comparison;
  AddWelcome(comparison);
  AddParameters(comparison, "src.bin", "map.bin", "input.csv", "out.txt", "",
                "");
  comparison.Log("Normalization is off.\n")
      .Raw("disk.read\n")
      .Raw("disk.read\n")
      .Log("Starting compare.\n")
      .Log("Error: Out of memory.\n");
  Expected vector_field;
  AddWelcome(vector_field);
  AddParameters(vector_field, "allSpectra.bin", "sofmnet.bin", "tarvex.fit",
                "field.txt", "m1.bin", "m2.bin");
  vector_field.Log("Found map files, performing vector field calculation.\n")
      .Raw("disk.read\n")
      .Raw("disk.read\n")
      .Log("Error: Out of memory.\n");
  const Case kCases[] = {
      {"comparison",
       PrepareComparison,
       {"-f", "input.csv", "-m", "map.bin", "-s", "src.bin", "-o", "out.txt"},
       {"out.txt"},
       comparison},
      {"vector field",
       PrepareVectorField,
       {"--m1", "m1.bin", "--m2", "m2.bin", "-o", "field.txt"},
       {"field_vectorfield.txt", "field_distancefield.txt"},
       vector_field},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CaseDir dir;
    c.prepare(dir);
    for (const std::string& name : c.outputs) dir.Write(name, "earlier\n");
    std::set<std::string> files_before = dir.Files();
    std::vector<std::string> contents_before;
    for (const std::string& name : files_before) {
      contents_before.push_back(dir.Read(name));
    }
    std::vector<std::string> args = {"8", "--fail-worker-allocations"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = dir.RunProgram(TARVEX_PARTS_DRIVER, "tarvex", args);
    ExpectRun(dir, run, 1, c.expected);
    std::size_t i = 0;
    for (const std::string& name : files_before) {
      EXPECT_EQ(dir.Read(name), contents_before[i++]) << name;
    }
    // Only the logs are new.
    std::set<std::string> files_after = dir.Files();
    for (const std::string& name : files_before) files_after.erase(name);
    std::set<std::string> logs = {"tarvex_log.txt"};
    for (const std::string& name : c.args) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".bin") {
        logs.insert(name + ".log");
      }
    }
    EXPECT_EQ(files_after, logs);
  }
}

}  // namespace
}  // namespace tarvex_test
