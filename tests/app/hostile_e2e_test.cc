// End-to-end runs of tarvex in a hostile environment: odd files as inputs
// and outputs, limits on memory and file size, closed or piped standard
// streams. Each row runs in a child process of its own; every row checks
// the exit status, the end of the console and of the program log, and that
// every file of the fixture keeps its bytes unless the row says otherwise,
// and that no stray file is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/spectrum.h"
#include "tests/app/e2e_support.h"

namespace tarvex_test {
namespace {

constexpr int kBins = static_cast<int>(Spectrum::kNumBins);
const char kEarlier[] = "earlier\n";

// The files every row starts from: the zero spectrum as text (input.csv),
// two sources (src.bin: zeros, then ones), a map of four cells holding
// sources 1, 0, 1, 0 (map.bin), two maps of four cells for the vector field
// (m1.bin, m2.bin) and earlier output files.
void WriteFixture(const CaseDir& dir) {
  const float zeros[kBins] = {};
  WriteCsvSpectrum(dir.Path("input.csv"), zeros);
  Spectrum ones = Record();
  for (int j = 0; j < kBins; ++j) ones.m_Values[j] = 1.0f;
  WriteDump(dir.Path("src.bin"), {Record(), ones});
  WriteDump(dir.Path("map.bin"), Cells({1, 0, 1, 0}));
  WriteDump(dir.Path("m1.bin"), Cells({0, 1, 2, 3}));
  WriteDump(dir.Path("m2.bin"), Cells({3, 2, 1, 0}));
  dir.Write("out.txt", kEarlier);
  dir.Write("vf_vectorfield.txt", kEarlier);
  dir.Write("vf_distancefield.txt", kEarlier);
}

const std::vector<std::string> kCompare = {"-s", "src.bin", "-m", "map.bin",
                                           "-f", "input.csv", "-o", "out.txt"};
const std::vector<std::string> kField = {"--m1", "m1.bin", "--m2", "m2.bin",
                                         "-o", "vf.txt"};

// The comparison of the fixture, from "Starting compare." on.
const std::string kCompareSuccess =
    "T> Starting compare.\n"
    "T> MaxBand1 162    MaxBand2 162    MaxBand3 162\n"
    "T> Success.\n";
const std::string kCompareColours = "1,1,1\n0,0,0\n1,1,1\n0,0,0\n";
const std::string kFieldVectors = "1,1\n-1,1\n1,-1\n-1,-1\n";
const std::string kFieldDistances = "1.41421\n1.41421\n1.41421\n1.41421\n";

struct HostileCase {
  const char* name;
  std::vector<std::string> args;
  RunOptions options;
  // Spoils the fixture for the row; may be empty.
  std::function<void(const CaseDir&)> prepare;
  int exit_status;
  // Standard error ends with this, time stamps written "T> " (not checked
  // when the row closes descriptor 2); tarvex_log.txt ends with `log_tail`.
  std::string console_tail;
  std::string log_tail;
  // Files whose content afterwards is given here ("<missing>": absent).
  // Every other file present before the run keeps its bytes; besides them
  // only the program log and store logs ("NAME.log") may appear.
  std::map<std::string, std::string> changed;
};

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsLogName(const std::string& name) {
  return name == "tarvex_log.txt" || EndsWith(name, ".log");
}

bool Closes(const RunOptions& options, int fd) {
  for (const int closed : options.closed_fds) {
    if (closed == fd) return true;
  }
  return false;
}

std::vector<HostileCase> Cases() {
  RunOptions stdin_closed;
  stdin_closed.closed_fds = {0};
  RunOptions unread_pipe;
  unread_pipe.feed_stdin = true;
  unread_pipe.stdin_text = std::string(1 << 20, 'x');

  return {
      {"standard input closed", kCompare, stdin_closed, nullptr, 0,
       kCompareSuccess, kCompareSuccess, {{"out.txt", kCompareColours}}},
      {"vector field with a pipe it does not read as standard input", kField,
       unread_pipe, nullptr, 0, "",
       "T> Found map files, performing vector field calculation.\n",
       {{"vf_vectorfield.txt", kFieldVectors},
        {"vf_distancefield.txt", kFieldDistances}}},
  };
}

TEST(HostileE2E, EndsInOneClearWay) {
  for (const HostileCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    CaseDir dir;
    WriteFixture(dir);
    if (c.prepare) c.prepare(dir);
    const std::map<std::string, std::string> before = dir.Contents();
    const std::set<std::string> names_before = dir.Files();

    const RunResult run = dir.Run(c.args, c.options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, c.exit_status);
    if (!Closes(c.options, 2)) {
      EXPECT_TRUE(EndsWith(NormalizeTimes(run.err), c.console_tail))
          << NormalizeTimes(run.err);
    }
    const std::string log = NormalizeTimes(dir.Read("tarvex_log.txt"));
    EXPECT_TRUE(EndsWith(log, c.log_tail)) << log;
    if (!Closes(c.options, 1)) {
      EXPECT_EQ(run.out, "");
    }

    for (const auto& [name, content] : c.changed) {
      EXPECT_EQ(dir.Read(name), content) << name;
    }
    for (const auto& [name, content] : before) {
      if (c.changed.count(name) == 0 && !IsLogName(name)) {
        EXPECT_EQ(dir.Read(name), content) << name << " changed";
      }
    }
    for (const std::string& name : dir.Files()) {
      EXPECT_TRUE(names_before.count(name) != 0 || IsLogName(name) ||
                  c.changed.count(name) != 0)
          << "stray file " << name;
    }
  }
}

}  // namespace
}  // namespace tarvex_test
