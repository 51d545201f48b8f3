// End-to-end runs of tarvex in a hostile environment: odd files as inputs
// and outputs, limits on memory and file size, closed or piped standard
// streams. Each row runs in a child process of its own; every row checks
// the exit status, the end of the console and of the program log, and that
// every file of the fixture keeps its bytes unless the row says otherwise,
// and that no stray file is left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/spectrum.h"
#include "tests/app/e2e_support.h"
#include "tests/temp_dir.h"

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

// The bytes that `write` puts into a file for the zero spectrum.
std::string ZeroSpectrumBytes(void (*write)(const std::string&, const float*)) {
  const float zeros[kBins] = {};
  TempDir dir;
  write(dir.File("spectrum"), zeros);
  std::ifstream in(dir.File("spectrum"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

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

  // Inputs that are no regular file: a FIFO, which an open would wait on
  // for ever, a character device, a pipe reached through /dev/stdin. Each
  // is refused at once, as a missing dump file or an unreadable spectrum.
  RunOptions bounded;
  bounded.timeout_seconds = 20;
  RunOptions text_through_pipe = bounded;
  text_through_pipe.feed_stdin = true;
  // Longer than the 4096 bytes a FITS attempt on the pipe would eat.
  text_through_pipe.stdin_text = ZeroSpectrumBytes(WriteCsvSpectrum);
  RunOptions fits_through_pipe = bounded;
  fits_through_pipe.feed_stdin = true;
  fits_through_pipe.stdin_text = ZeroSpectrumBytes(WriteFitsSpectrum);
  const auto fifo_at = [](const char* name) {
    return [name](const CaseDir& dir) {
      std::filesystem::remove(dir.Path(name));
      ASSERT_EQ(mkfifo(dir.Path(name).c_str(), 0600), 0) << name;
    };
  };
  const auto link_at = [](const char* name, const char* target) {
    return [name, target](const CaseDir& dir) {
      std::filesystem::remove(dir.Path(name));
      std::filesystem::create_symlink(target, dir.Path(name));
    };
  };
  const auto with = [](std::vector<std::string> args, const std::string& flag,
                       const std::string& value) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == flag) args[i + 1] = value;
    }
    return args;
  };
  const std::string kMapMissing =
      "T> SpectraVFSMemOnly file not found map.bin\ndisk.read\n"
      "T> Error: Could not load spectra from SOM dump file.\n";
  const std::string kSourceMissing =
      "disk.read\nT> SpectraVFSMemOnly file not found src.bin\n"
      "T> Error: Could not load spectra from source dump file.\n";
  const std::string kInputRefused =
      "T> Error: Could not load spectrum from FITS/CSV.\n";
  const std::string kM1Refused =
      "T> Error: Could not load spectra from m1.bin.\n"
      "T> Error: Could not calculate vector field, maps do not have the same "
      "number of spectra. Map1 has 0 spectra, map2 has 4 spectra.\n";
  const std::string kM2Refused =
      "T> Error: Could not load spectra from m2.bin.\n"
      "T> Error: Could not calculate vector field, maps do not have the same "
      "number of spectra. Map1 has 4 spectra, map2 has 0 spectra.\n";

  return {
      {"FIFO as -m", kCompare, bounded, fifo_at("map.bin"), 1, kMapMissing,
       "T> Error: Could not load spectra from SOM dump file.\n", {}},
      {"FIFO as -s", kCompare, bounded, fifo_at("src.bin"), 1, kSourceMissing,
       "T> Error: Could not load spectra from source dump file.\n", {}},
      {"FIFO as --m1", kField, bounded, fifo_at("m1.bin"), 1,
       "T> SpectraVFSMemOnly file not found m1.bin\ndisk.read\n" + kM1Refused,
       kM1Refused, {}},
      {"FIFO as --m2", kField, bounded, fifo_at("m2.bin"), 1,
       "disk.read\nT> SpectraVFSMemOnly file not found m2.bin\n" + kM2Refused,
       kM2Refused, {}},
      {"FIFO as -f", kCompare, bounded, fifo_at("input.csv"), 1, kInputRefused,
       kInputRefused, {}},
      {"/dev/zero as -m", kCompare, bounded, link_at("map.bin", "/dev/zero"), 1,
       kMapMissing, "T> Error: Could not load spectra from SOM dump file.\n",
       {}},
      {"/dev/zero as -f", kCompare, bounded, link_at("input.csv", "/dev/zero"),
       1, kInputRefused, kInputRefused, {}},
      {"text spectrum through a pipe as -f, by a link to /dev/stdin",
       with(kCompare, "-f", "in.csv"), text_through_pipe,
       link_at("in.csv", "/dev/stdin"), 1, kInputRefused, kInputRefused, {}},
      // CFITSIO reads "-" as standard input, whole: as from a regular file.
      {"FITS spectrum through a pipe as -f -", with(kCompare, "-f", "-"),
       fits_through_pipe, nullptr, 0, kCompareSuccess, kCompareSuccess,
       {{"out.txt", kCompareColours}}},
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
