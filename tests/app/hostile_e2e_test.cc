// End-to-end runs of tarvex in a hostile environment: odd files as inputs
// and outputs, limits on memory and file size, closed or piped standard
// streams. Each row runs in a child process of its own; every row checks
// the exit status, the end of the console and of the program log, and that
// every file of the fixture keeps its bytes unless the row says otherwise,
// and that no stray file is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/parallel_read.h"
#include "core/spectrum.h"
#include "tests/app/e2e_support.h"
#include "tests/bzip2_fixture.h"
#include "tests/temp_dir.h"

namespace tarvex_test {
namespace {

constexpr int kBins = static_cast<int>(Spectrum::kNumBins);
const char kEarlier[] = "earlier\n";

// The files every row starts from: the small comparison (input.csv,
// src.bin, map.bin), two maps of four cells for the vector field (m1.bin,
// m2.bin) and earlier output files.
void WriteFixture(const CaseDir& dir) {
  WriteSmallComparison(dir);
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

// The whole program log and console of a run of kCompare on the fixture,
// and of kField up to its last message.
Expected CompareRun() {
  Expected e;
  AddWelcome(e);
  AddParameters(e, "src.bin", "map.bin", "input.csv", "out.txt", "", "");
  e.Log("Normalization is off.\n")
      .Raw("disk.read\n")
      .Raw("disk.read\n")
      .Append(kCompareSuccess, kCompareSuccess);
  return e;
}

Expected FieldRun() {
  Expected e;
  AddWelcome(e);
  AddParameters(e, "allSpectra.bin", "sofmnet.bin", "tarvex.fit", "vf.txt",
                "m1.bin", "m2.bin");
  e.Log("Found map files, performing vector field calculation.\n");
  return e;
}

// The bytes that `write` puts into a file.
std::string BytesWrittenBy(
    const std::function<void(const std::string&)>& write) {
  TempDir dir;
  write(dir.File("file"));
  std::ifstream in(dir.File("file"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// `args` with the value after `flag` replaced by `value`.
std::vector<std::string> WithArg(std::vector<std::string> args,
                                 const std::string& flag,
                                 const std::string& value) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) args[i + 1] = value;
  }
  return args;
}

// The line of a spectrum that neither reader accepts.
const char kInputRefused[] =
    "T> Error: Could not load spectrum from FITS/CSV.\n";

// The comparison's store logs, neither made.
const std::map<std::string, std::string> kNoStoreLogs = {
    {"map.bin.log", "<missing>"}, {"src.bin.log", "<missing>"}};

// Files named another way than the run's own spelling: through CFITSIO's
// file-name syntax, by another folder path, through a link that names no
// file yet. Each is the file it names; an input that is a store log is
// refused before any store opens.
std::vector<HostileCase> FileNameCases() {
  const std::string normalization = "T> Normalization is off.\n";
  const std::string found =
      "T> Found map files, performing vector field calculation.\n";
  const auto output_refused = [](const std::string& name) {
    return "T> Error: Output file " + name +
           " is an input or log file of this run.\n";
  };
  const auto input_refused = [](const std::string& name) {
    return "T> Error: Input file " + name + " is a log file of this run.\n";
  };
  const auto fits_at = [](const char* name) {
    return [name](const CaseDir& dir) {
      const float zeros[kBins] = {};
      WriteFitsSpectrum(dir.Path(name), zeros);
    };
  };
  const auto fifo_at = [](const char* name) {
    return [name](const CaseDir& dir) {
      ASSERT_EQ(mkfifo(dir.Path(name).c_str(), 0600), 0) << name;
    };
  };
  const auto copy = [](const char* from, const char* to) {
    return [from, to](const CaseDir& dir) {
      std::filesystem::remove(dir.Path(to));
      std::filesystem::copy_file(dir.Path(from), dir.Path(to));
    };
  };
  RunOptions bounded;
  bounded.timeout_seconds = 20;
  // A FITS image of the zero spectrum on standard input, and the spectrum
  // of ones in a text file named "stdin.csv".
  RunOptions fits_on_stdin = bounded;
  fits_on_stdin.feed_stdin = true;
  fits_on_stdin.stdin_text = ZeroSpectrumBytes(WriteFitsSpectrum);
  const auto ones_as_stdin_csv = [](const CaseDir& dir) {
    float ones[kBins];
    for (float& bin : ones) bin = 1.0f;
    WriteCsvSpectrum(dir.Path("stdin.csv"), ones);
  };
  const std::string csv_bytes = ZeroSpectrumBytes(WriteCsvSpectrum);
  const std::string map_bytes = BytesWrittenBy([](const std::string& path) {
    WriteDump(path, Cells({1, 0, 1, 0}));
  });
  const std::string m1_bytes = BytesWrittenBy([](const std::string& path) {
    WriteDump(path, Cells({0, 1, 2, 3}));
  });
  const std::string fits_name_clash =
      normalization + output_refused("spec.fit");
  const std::string gz_clash = normalization + output_refused("spec.fit.gz");
  const std::string absolute_clash =
      normalization + output_refused("../work/map.bin.log");
  const std::string folder_clash =
      normalization + output_refused("sub/../src.bin.log");
  const std::string link_clash = normalization + output_refused("out.txt");
  const std::string spectrum_is_log =
      normalization + input_refused("map.bin.log");
  const std::string map_is_log = normalization + input_refused("src.bin.log");
  const std::string map2_is_log = found + input_refused("m1.bin.log");

  return {
      // CFITSIO opens "spec.fit" for "spec.fit[0]", and "spec.fit.gz" for
      // "spec.fit" when no "spec.fit" exists.
      {"-o is the file that -f names in CFITSIO's syntax",
       WithArg(WithArg(kCompare, "-f", "spec.fit[0]"), "-o", "spec.fit"),
       RunOptions(), fits_at("spec.fit"), 1, fits_name_clash, fits_name_clash,
       kNoStoreLogs},
      {"-o is the compressed file that CFITSIO reads for -f",
       WithArg(WithArg(kCompare, "-f", "spec.fit"), "-o", "spec.fit.gz"),
       RunOptions(), fits_at("spec.fit.gz"), 1, gz_clash, gz_clash,
       kNoStoreLogs},
      {"FITS spectrum read in CFITSIO's syntax, an HDU named",
       WithArg(kCompare, "-f", "spec.fit[0]"), RunOptions(), fits_at("spec.fit"),
       0, kCompareSuccess, kCompareSuccess, {{"out.txt", kCompareColours}}},
      {"FITS spectrum read from the compressed file CFITSIO falls back to",
       WithArg(kCompare, "-f", "spec.fit"), RunOptions(), fits_at("spec.fit.gz"),
       0, kCompareSuccess, kCompareSuccess, {{"out.txt", kCompareColours}}},
      // Reading a spectrum writes nothing: m1.bin keeps its bytes and no
      // copy appears.
      {"-f asks CFITSIO to unpack over a file",
       WithArg(kCompare, "-f", "spec.fit.gz(!m1.bin)"), RunOptions(),
       fits_at("spec.fit.gz"), 1, kInputRefused, kInputRefused, kNoStoreLogs},
      {"-f asks CFITSIO to write a copy",
       WithArg(kCompare, "-f", "spec.fit(copy.fit)"), RunOptions(),
       fits_at("spec.fit"), 1, kInputRefused, kInputRefused, kNoStoreLogs},
      {"FIFO as the file of -f in CFITSIO's syntax",
       WithArg(kCompare, "-f", "p.fit[0]"), bounded, fifo_at("p.fit"), 1,
       kInputRefused, kInputRefused, kNoStoreLogs},
      {"FIFO as the compressed file CFITSIO falls back to for -f",
       WithArg(kCompare, "-f", "p.fit"), bounded, fifo_at("p.fit.gz"), 1,
       kInputRefused, kInputRefused, kNoStoreLogs},
      // No connection is made, no expression is run.
      {"-f names a spectrum over the network",
       WithArg(kCompare, "-f", "http://127.0.0.1:9/spec.fit"), bounded, nullptr,
       1, kInputRefused, kInputRefused, kNoStoreLogs},
      {"-f bins the data", WithArg(kCompare, "-f", "spec.fit[bin x,y]"),
       RunOptions(), fits_at("spec.fit"), 1, kInputRefused, kInputRefused,
       kNoStoreLogs},
      // CFITSIO takes any name that begins with "stdin" for standard input.
      {"text spectrum named stdin.csv is read from its file, not from "
       "standard input",
       WithArg(kCompare, "-f", "stdin.csv"), fits_on_stdin, ones_as_stdin_csv, 0,
       kCompareSuccess, kCompareSuccess,
       {{"out.txt", "0,0,0\n1,1,1\n0,0,0\n1,1,1\n"}}},
      // Store logs that do not exist yet, named another way.
      {"-o is the map's store log by another folder path",
       WithArg(kCompare, "-o", "../work/map.bin.log"), RunOptions(), nullptr, 1,
       absolute_clash, absolute_clash, kNoStoreLogs},
      {"-o is the source's store log through a subfolder and ..",
       WithArg(kCompare, "-o", "sub/../src.bin.log"), RunOptions(),
       [](const CaseDir& dir) {
         std::filesystem::create_directory(dir.Path("sub"));
       },
       1, folder_clash, folder_clash, kNoStoreLogs},
      {"-o is a dangling link to the map's store log", kCompare, RunOptions(),
       [](const CaseDir& dir) {
         std::filesystem::remove(dir.Path("out.txt"));
         std::filesystem::create_symlink("map.bin.log", dir.Path("out.txt"));
       },
       1, link_clash, link_clash, kNoStoreLogs},
      // An input that is a store log would be emptied when the stores open.
      {"-f is the map's store log", WithArg(kCompare, "-f", "map.bin.log"),
       RunOptions(), copy("input.csv", "map.bin.log"), 1, spectrum_is_log,
       spectrum_is_log,
       {{"map.bin.log", csv_bytes}, {"src.bin.log", "<missing>"}}},
      {"-m is the source's store log", WithArg(kCompare, "-m", "src.bin.log"),
       RunOptions(), copy("map.bin", "src.bin.log"), 1, map_is_log,
       map_is_log,
       {{"src.bin.log", map_bytes}, {"src.bin.log.log", "<missing>"}}},
      {"--m2 is the store log of --m1", WithArg(kField, "--m2", "m1.bin.log"),
       RunOptions(), copy("m1.bin", "m1.bin.log"), 1, map2_is_log,
       map2_is_log,
       {{"m1.bin.log", m1_bytes}, {"m1.bin.log.log", "<missing>"}}},
      // The same dump file as map and source is no store log of the run.
      {"the map as -s too: no log clash", WithArg(kCompare, "-s", "map.bin"),
       RunOptions(), nullptr, 1,
       "T> Warning: Source spectra greater than SOM map.4 / 4\n",
       "T> Warning: Source spectra greater than SOM map.4 / 4\n", {}},
  };
}

// The bytes of a `-f` name found from outside, kept in tests/data/names/.
std::string FoundName(const std::string& file) {
  std::ifstream in(std::string(TARVEX_TEST_DATA_DIR) + "/names/" + file,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// `-f` names whose parts would overflow CFITSIO's buffers, or whose image
// section CFITSIO would copy into too small a buffer: each is refused
// before CFITSIO parses or opens anything, and the run ends in the one
// message. Shapes of the grammar still load.
std::vector<HostileCase> FitsNameGrammarCases() {
  const auto with_fits = [](const std::string& name) {
    std::vector<std::string> args = kCompare;
    args[5] = name;
    return args;
  };
  const auto fits_at = [](std::vector<std::string> names) {
    return [names](const CaseDir& dir) {
      const float zeros[kBins] = {};
      for (const std::string& name : names) {
        WriteFitsSpectrum(dir.Path(name), zeros);
      }
    };
  };
  // The found names were run beside a FITS spectrum "a.fit" and its
  // compressed copy.
  const auto found_folder = fits_at({"a.fit", "a.fit.gz"});
  return {
      {"-f with a column name of 100 bytes after ';'",
       with_fits("tarvex.fit[1;" + std::string(100, 'c') + "(1)]"),
       RunOptions(), fits_at({"tarvex.fit"}), 1, kInputRefused, kInputRefused,
       kNoStoreLogs},
      {"-f with an image section of 1,100 digits after an HDU",
       with_fits("tarvex.fit[0][" + std::string(1100, '1') + "]"),
       RunOptions(), fits_at({"tarvex.fit"}), 1, kInputRefused, kInputRefused,
       kNoStoreLogs},
      {"-f with an image section whose step overflows CFITSIO's sizes",
       with_fits("tarvex.fit[ 4:1:555555555555555555555515,*]"), RunOptions(),
       fits_at({"tarvex.fit"}), 1, kInputRefused, kInputRefused,
       kNoStoreLogs},
      {"-f found: column-name.txt", with_fits(FoundName("column-name.txt")),
       RunOptions(), found_folder, 1, kInputRefused, kInputRefused,
       kNoStoreLogs},
      {"-f found: image-section.txt",
       with_fits(FoundName("image-section.txt")), RunOptions(), found_folder,
       1, kInputRefused, kInputRefused, kNoStoreLogs},
      {"-f found: long-parts.txt", with_fits(FoundName("long-parts.txt")),
       RunOptions(), found_folder, 1, kInputRefused, kInputRefused,
       kNoStoreLogs},
      {"FITS spectrum read through an HDU and an image section",
       with_fits("spec.fit[0][1:3900,*]"), RunOptions(), fits_at({"spec.fit"}),
       0, kCompareSuccess, kCompareSuccess, {{"out.txt", kCompareColours}}},
      {"FITS spectrum read by compress:// with a section of steps",
       with_fits("compress://spec.fit.gz[*:1,1:4:1]"), RunOptions(),
       fits_at({"spec.fit.gz"}), 0, kCompareSuccess, kCompareSuccess,
       {{"out.txt", kCompareColours}}},
  };
}

// The out-of-memory rows' fixture and limits; none in sanitizer builds (see
// OutOfMemoryCases).
#ifndef TARVEX_SANITIZED_BUILD
// A map of kBigSide * kBigSide zero records (every cell empty for the
// comparison, every cell holding source 0 for the vector field), written
// as a sparse file. At 63 MB it is read in one piece, on the main thread:
// read threads would leave stacks and malloc arenas of a size that depends
// on timing, and the second map of the vector field would then load under
// some limits only now and then.
constexpr std::uint64_t kBigSide = 178;
constexpr std::uint64_t kBigBytes = kBigSide * kBigSide * sizeof(Spectrum);
static_assert(kBigBytes < 2 * kMinReadSlice);

void WriteBigMap(const CaseDir& dir) {
  dir.Write("big.bin", "");
  std::filesystem::resize_file(dir.Path("big.bin"), kBigBytes);
}

const std::vector<std::string> kCompareBig = {
    "-s", "src.bin", "-m", "big.bin", "-f", "input.csv", "-o", "out.txt"};
const std::vector<std::string> kFieldBig = {"--m1",    "big.bin", "--m2",
                                            "big.bin", "-o",      "vf.txt"};

// Steps of the address-space limits below.
constexpr std::uint64_t kLimitStep = std::uint64_t{64} << 10;

// The least address-space limit, to within kLimitStep, under which the run of
// `args` on the fixture with the big map loads its stores: below it a
// store's block does not fit, and `refusal` is logged. Found by bisection,
// since what the program needs besides its stores (code, libraries, the
// input spectrum) depends on the build.
std::uint64_t LeastLimitThatLoads(const std::vector<std::string>& args,
                                  std::uint64_t store_bytes,
                                  const std::string& refusal) {
  CaseDir dir;
  WriteFixture(dir);
  WriteBigMap(dir);
  auto loads = [&](std::uint64_t limit) {
    RunOptions options;
    options.address_space_limit = limit;
    dir.Run(args, options);
    return dir.Read("tarvex_log.txt").find(refusal) == std::string::npos;
  };
  std::uint64_t low = store_bytes;  // the program needs more than this
  std::uint64_t high = store_bytes + (std::uint64_t{512} << 20);
  EXPECT_TRUE(loads(high)) << "the stores do not load under a limit of " << high
                           << " bytes";
  while (high - low > kLimitStep) {
    const std::uint64_t middle = low + (high - low) / 2;
    (loads(middle) ? high : low) = middle;
  }
  return high;
}
#endif

// Rows whose address-space limit leaves room for the stores and at most
// 128 KiB besides, so that the run's own tables and texts, more than a
// megabyte, cannot be had. Not in sanitizer builds: the sanitizers reserve
// far more address space than any such limit.
std::vector<HostileCase> OutOfMemoryCases() {
  std::vector<HostileCase> cases;
#ifndef TARVEX_SANITIZED_BUILD
  const std::string kOutOfMemory = "T> Error: Out of memory.\n";
  RunOptions compare;
  compare.address_space_limit =
      LeastLimitThatLoads(kCompareBig, kBigBytes,
                          "Error: Could not load spectra from SOM dump file.") +
      kLimitStep;
  RunOptions field;
  field.address_space_limit =
      LeastLimitThatLoads(kFieldBig, 2 * kBigBytes,
                          "Error: Could not load spectra from big.bin.") +
      kLimitStep;
  cases.push_back({"comparison whose memory runs out after the stores",
                   kCompareBig, compare, WriteBigMap, 1, kOutOfMemory,
                   kOutOfMemory, {}});
  cases.push_back({"vector field whose memory runs out after the stores",
                   kFieldBig, field, WriteBigMap, 1, kOutOfMemory,
                   kOutOfMemory, {}});
#endif
  return cases;
}

// The cells 0 .. n - 1 of a map that holds source i in cell i.
std::vector<std::int32_t> Identity(int n) {
  std::vector<std::int32_t> cells(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) cells[static_cast<std::size_t>(i)] = i;
  return cells;
}

std::string Repeat(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line;
  return text;
}

// 1000 cells, alternately source 1 and 0: 6000 bytes of colour text.
void WriteLongMap(const CaseDir& dir) {
  std::vector<std::int32_t> cells;
  for (int i = 0; i < 1000; ++i) cells.push_back(i % 2 == 0 ? 1 : 0);
  WriteDump(dir.Path("map.bin"), Cells(cells));
}

// Two maps of 40 x 40 cells that do not move: 6400 bytes of vectors, 3200
// of distances.
void WriteStillMaps(const CaseDir& dir) {
  WriteDump(dir.Path("m1.bin"), Cells(Identity(1600)));
  WriteDump(dir.Path("m2.bin"), Cells(Identity(1600)));
}

// A file-size limit cuts one output file: it keeps its earlier content,
// the run says so and fails, and the new file is gone. The limit leaves
// room for the logs and any other output.
std::vector<HostileCase> CutWriteCases() {
  RunOptions limit_4k;
  limit_4k.file_size_limit = 4096;
  RunOptions limit_6k;
  limit_6k.file_size_limit = 6000;

  // 32 x 32 cells, each source one step diagonally to its neighbour's
  // cell: 5120 bytes of vectors, 8192 of distances.
  std::vector<std::int32_t> swapped;
  std::string swapped_vectors;
  for (int k = 0; k < 1024; ++k) {
    const int x = k % 32;
    const int y = k / 32;
    swapped.push_back((y ^ 1) * 32 + (x ^ 1));
    swapped_vectors += std::string(x % 2 == 0 ? "1" : "-1") + "," +
                       (y % 2 == 0 ? "1" : "-1") + "\n";
  }
  const auto diagonal_maps = [swapped](const CaseDir& dir) {
    WriteDump(dir.Path("m1.bin"), Cells(Identity(1024)));
    WriteDump(dir.Path("m2.bin"), Cells(swapped));
  };

  return {
      {"file-size limit cuts the colour file", kCompare, limit_4k, WriteLongMap, 1,
       "T> MaxBand1 162    MaxBand2 162    MaxBand3 162\n"
       "T> Error: Could not write out.txt\n",
       "T> MaxBand1 162    MaxBand2 162    MaxBand3 162\n"
       "T> Error: Could not write out.txt\n",
       {}},
      {"file-size limit cuts the vector-field file", kField, limit_4k,
       WriteStillMaps, 1, "T> Error: Could not write vf_vectorfield.txt\n",
       "T> Error: Could not write vf_vectorfield.txt\n",
       {{"vf_distancefield.txt", Repeat("0\n", 1600)}}},
      {"file-size limit cuts the distance-field file", kField, limit_6k,
       diagonal_maps, 1, "T> Error: Could not write vf_distancefield.txt\n",
       "T> Error: Could not write vf_distancefield.txt\n",
       {{"vf_vectorfield.txt", swapped_vectors}}},
  };
}

// An output that is a file of the run is refused before anything is read:
// no store is opened, so no store log appears.
std::vector<HostileCase> ClashCases() {
  const std::string normalization = "T> Normalization is off.\n";
  const std::string found =
      "T> Found map files, performing vector field calculation.\n";
  const auto refused = [](const std::string& name) {
    return "T> Error: Output file " + name +
           " is an input or log file of this run.\n";
  };
  const std::map<std::string, std::string> no_map_logs = {
      {"m1.bin.log", "<missing>"}, {"m2.bin.log", "<missing>"}};

  std::vector<HostileCase> cases;
  for (const char* output : {"src.bin", "map.bin", "input.csv", "./map.bin",
                             "map.bin.log", "src.bin.log", "tarvex_log.txt"}) {
    std::vector<std::string> args = kCompare;
    args.back() = output;
    const std::string tail = normalization + refused(output);
    cases.push_back({"-o names a file of the comparison", args, RunOptions(),
                     nullptr, 1, tail, tail, kNoStoreLogs});
  }
  const std::string link_tail = normalization + refused("out.txt");
  cases.push_back(
      {"-o is a link to the map", kCompare, RunOptions(),
       [](const CaseDir& dir) {
         std::filesystem::remove(dir.Path("out.txt"));
         std::filesystem::create_symlink("map.bin", dir.Path("out.txt"));
       },
       1, link_tail, link_tail, kNoStoreLogs});

  struct FieldClash {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const CaseDir&)> prepare;
    std::string messages;
    std::map<std::string, std::string> changed;
  };
  const FieldClash kFieldClashes[] = {
      {"vector-field file is map 1",
       {"--m1", "vf_vectorfield.txt", "--m2", "m2.bin", "-o", "vf.txt"},
       nullptr,
       refused("vf_vectorfield.txt"),
       {{"vf_vectorfield.txt.log", "<missing>"}, {"m2.bin.log", "<missing>"}}},
      {"distance-field file is map 2",
       {"--m1", "m1.bin", "--m2", "vf_distancefield.txt", "-o", "vf.txt"},
       nullptr,
       refused("vf_distancefield.txt"),
       {{"m1.bin.log", "<missing>"},
        {"vf_distancefield.txt.log", "<missing>"}}},
      {"both field files are maps",
       {"--m1", "vf_vectorfield.txt", "--m2", "./vf_distancefield.txt", "-o",
        "vf.txt"},
       nullptr,
       refused("vf_distancefield.txt") + refused("vf_vectorfield.txt"),
       {}},
      {"vector-field file is the store log of map 1",
       {"--m1", "x_vectorfield", "--m2", "m2.bin", "-o", "x.log"},
       [](const CaseDir& dir) {
         std::filesystem::copy_file(dir.Path("m1.bin"),
                                    dir.Path("x_vectorfield"));
       },
       refused("x_vectorfield.log"),
       {{"x_vectorfield.log", "<missing>"}, {"m2.bin.log", "<missing>"}}},
      {"distance-field file is a link to the program log",
       kField,
       [](const CaseDir& dir) {
         std::filesystem::remove(dir.Path("vf_distancefield.txt"));
         std::filesystem::create_symlink("tarvex_log.txt",
                                         dir.Path("vf_distancefield.txt"));
       },
       refused("vf_distancefield.txt"),
       no_map_logs},
  };
  for (const FieldClash& c : kFieldClashes) {
    cases.push_back({c.name, c.args, RunOptions(), c.prepare, 1,
                     found + c.messages, found + c.messages, c.changed});
  }

  // The field names derived from -o sofmnet.bin are no map's.
  cases.push_back(
      {"vector field with -o sofmnet.bin, which is map 1",
       {"--m1", "sofmnet.bin", "--m2", "m2.bin", "-o", "sofmnet.bin"},
       RunOptions(),
       [](const CaseDir& dir) {
         std::filesystem::copy_file(dir.Path("m1.bin"),
                                    dir.Path("sofmnet.bin"));
       },
       0,
       "",
       found,
       {{"sofmnet_vectorfield.bin", kFieldVectors},
        {"sofmnet_distancefield.bin", kFieldDistances}}});
  return cases;
}

// Inputs that are no regular file: each is refused at once, and no open
// waits on a FIFO.
std::vector<HostileCase> NonRegularInputCases() {
  // A FIFO, which an open would wait on for ever, a character device, a
  // pipe reached through /dev/stdin: refused as a missing dump file or an
  // unreadable spectrum.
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
  const std::string kMapMissing =
      "T> SpectraVFSMemOnly file not found map.bin\ndisk.read\n"
      "T> Error: Could not load spectra from SOM dump file.\n";
  const std::string kSourceMissing =
      "disk.read\nT> SpectraVFSMemOnly file not found src.bin\n"
      "T> Error: Could not load spectra from source dump file.\n";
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
       WithArg(kCompare, "-f", "in.csv"), text_through_pipe,
       link_at("in.csv", "/dev/stdin"), 1, kInputRefused, kInputRefused, {}},
      // CFITSIO reads "-" as standard input, whole: as from a regular file.
      {"FITS spectrum through a pipe as -f -", WithArg(kCompare, "-f", "-"),
       fits_through_pipe, nullptr, 0, kCompareSuccess, kCompareSuccess,
       {{"out.txt", kCompareColours}}},
  };
}

RunOptions Shell(const std::string& script) {
  RunOptions options;
  options.shell = script;
  return options;
}

// The bytes of the zero spectrum as a gzip-compressed FITS file, as
// CFITSIO writes it for a name ending in ".gz".
std::string GzipFitsBytes() {
  const float zeros[kBins] = {};
  TempDir dir;
  WriteFitsSpectrum(dir.File("spectrum.fit.gz"), zeros);
  std::ifstream in(dir.File("spectrum.fit.gz"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// The file that -f reads is the file the run checks, chosen as CFITSIO
// chooses it (by what opens), and standard input is read from a memory
// copy: a root the user cannot read falls back to the compressed name,
// which is then an input, and a FIFO there is refused unopened; the file
// behind standard input is an input whatever -o calls it; a stream that
// does not fit ends in one line.
std::vector<HostileCase> FitsInputCases() {
  const std::string normalization = "T> Normalization is off.\n";
  const auto output_refused = [](const std::string& name) {
    return "T> Error: Output file " + name +
           " is an input or log file of this run.\n";
  };
  const auto log_refused = [normalization](const std::string& name) {
    return normalization + "T> Error: Input file " + name +
           " is a log file of this run.\n";
  };
  const std::string fits_bytes = ZeroSpectrumBytes(WriteFitsSpectrum);
  const std::string gzip_bytes = GzipFitsBytes();
  // "y.fit" that only its owner may read, beside what CFITSIO then opens.
  const auto unreadable_root = [](const std::string& gz_bytes) {
    return [gz_bytes](const CaseDir& dir) {
      dir.Write("y.fit", "");
      ASSERT_EQ(chmod(dir.Path("y.fit").c_str(), 0), 0);
      if (gz_bytes.empty()) {
        ASSERT_EQ(mkfifo(dir.Path("y.fit.gz").c_str(), 0644), 0);
      } else {
        dir.Write("y.fit.gz", gz_bytes);
      }
    };
  };
  const auto file_with = [](const char* name, const std::string& bytes) {
    return [name, bytes](const CaseDir& dir) { dir.Write(name, bytes); };
  };
  RunOptions unprivileged;
  unprivileged.unprivileged = true;
  unprivileged.timeout_seconds = 20;
  const auto piped = [](const std::string& bytes) {
    RunOptions options;
    options.feed_stdin = true;
    options.stdin_text = bytes;
    options.timeout_seconds = 20;
    return options;
  };
  const std::vector<std::string> from_stdin = WithArg(kCompare, "-f", "-");
  const std::string gz_clash = normalization + output_refused("y.fit.gz");
  const std::string spec_clash = normalization + output_refused("spec.fit");
  const std::string stdin_clash = normalization + output_refused("/dev/stdin");
  const std::map<std::string, std::string> success = {
      {"out.txt", kCompareColours}};

  std::vector<HostileCase> cases = {
      {"-o is the compressed file read for an -f root its user cannot read",
       WithArg(WithArg(kCompare, "-f", "y.fit"), "-o", "y.fit.gz"), unprivileged,
       unreadable_root(gzip_bytes), 1, gz_clash, gz_clash, kNoStoreLogs},
      // A new -o file: the user may not replace the fixture's out.txt.
      {"compressed file read for an -f root its user cannot read",
       WithArg(WithArg(kCompare, "-f", "y.fit"), "-o", "new.txt"), unprivileged,
       unreadable_root(gzip_bytes), 0, kCompareSuccess, kCompareSuccess,
       {{"new.txt", kCompareColours}}},
      {"FIFO as the compressed file for an -f root its user cannot read",
       WithArg(kCompare, "-f", "y.fit"), unprivileged, unreadable_root(""), 1,
       kInputRefused, kInputRefused, kNoStoreLogs},
      {"-f - with standard input from the file -o names",
       WithArg(from_stdin, "-o", "spec.fit"), Shell("\"$0\" \"$@\" < spec.fit"),
       file_with("spec.fit", fits_bytes), 1, spec_clash, spec_clash,
       kNoStoreLogs},
      {"-f stdin -o /dev/stdin with standard input from a file",
       WithArg(WithArg(kCompare, "-f", "stdin"), "-o", "/dev/stdin"),
       Shell("\"$0\" \"$@\" < spec.fit"), file_with("spec.fit", fits_bytes), 1,
       stdin_clash, stdin_clash, kNoStoreLogs},
      {"-f - with standard input from a file", from_stdin,
       Shell("\"$0\" \"$@\" < spec.fit"), file_with("spec.fit", fits_bytes), 0,
       kCompareSuccess, kCompareSuccess, success},
      // Read from where the stream stands, not from the file's start.
      {"-f - with standard input from a file, 7 bytes in", from_stdin,
       Shell("{ dd bs=7 count=1 of=/dev/null 2>/dev/null; exec \"$0\" "
             "\"$@\"; } < spec.fit"),
       file_with("spec.fit", "7 bytes" + fits_bytes), 0, kCompareSuccess,
       kCompareSuccess, success},
      {"-f - with a gzip-compressed FITS stream through a pipe", from_stdin,
       piped(gzip_bytes), nullptr, 0, kCompareSuccess, kCompareSuccess,
       success},
      // As CFITSIO's standard-input driver took it.
      {"-f - with bytes before SIMPLE through a pipe", from_stdin,
       piped("leading bytes\n" + fits_bytes), nullptr, 0, kCompareSuccess,
       kCompareSuccess, success},
      {"-f - with an empty stream", from_stdin, piped(""), nullptr, 1,
       kInputRefused, kInputRefused, kNoStoreLogs},
      // The memory copy of standard input is a file: a file-size limit
      // leaves it no space.
      {"-f - with a file-size limit smaller than the stream", from_stdin,
       Shell("ulimit -f 10; exec \"$0\" \"$@\" < spec.fit"),
       file_with("spec.fit", fits_bytes), 1, "T> Error: Out of memory.\n",
       "T> Error: Out of memory.\n", kNoStoreLogs},
      // The program log, emptied at the start and written by the run.
      {"-f is the program log", WithArg(kCompare, "-f", "tarvex_log.txt"),
       RunOptions(), nullptr, 1, log_refused("tarvex_log.txt"),
       log_refused("tarvex_log.txt"), kNoStoreLogs},
      {"-f is a link to the program log", WithArg(kCompare, "-f", "log.csv"),
       RunOptions(),
       [](const CaseDir& dir) {
         std::filesystem::create_symlink("tarvex_log.txt", dir.Path("log.csv"));
       },
       1, log_refused("log.csv"), log_refused("log.csv"), kNoStoreLogs},
  };
  // CFITSIO picks the unpacker of a bzip2 file by its name: the run hands
  // it on through a link in a folder of its own under $TMPDIR, which must
  // be gone when the run ends (rmdir fails on a folder left in it), and
  // the load fails when no such folder can be made.
  // Packed otherwise than the name says: CFITSIO's LZW unpacker, which the
  // name would pick, reads past its buffer; by its bytes it loads.
  cases.push_back({"-f spec.fit.Z holding gzip bytes",
                   WithArg(kCompare, "-f", "spec.fit.Z"), RunOptions(),
                   file_with("spec.fit.Z", gzip_bytes), 0, kCompareSuccess,
                   kCompareSuccess, success});
  std::string bzip2_bytes;
  if (Bzip2Bytes(fits_bytes, &bzip2_bytes)) {
    const std::string short_tmpdir =
        "d=$(mktemp -d /tmp/XXXXXX) || exit 97; TMPDIR=$d \"$0\" \"$@\"; "
        "s=$?; rmdir \"$d\" || { rm -rf \"$d\"; exit 98; }; exit $s";
    cases.push_back({"-f spec.fit with only spec.fit.bz2 there",
                     WithArg(kCompare, "-f", "spec.fit"), Shell(short_tmpdir),
                     file_with("spec.fit.bz2", bzip2_bytes), 0,
                     kCompareSuccess, kCompareSuccess, success});
    cases.push_back({"-f spec.fit.bz2[0]",
                     WithArg(kCompare, "-f", "spec.fit.bz2[0]"),
                     Shell(short_tmpdir),
                     file_with("spec.fit.bz2", bzip2_bytes), 0,
                     kCompareSuccess, kCompareSuccess, success});
    // CFITSIO unpacks it to no bytes and then says it ran out of memory.
    std::string spoilt = bzip2_bytes;
    for (std::size_t i = 10; i < 40; ++i) {
      spoilt[i] = static_cast<char>(~spoilt[i]);
    }
    cases.push_back({"-f spec.fit.bz2 whose first block is spoilt",
                     WithArg(kCompare, "-f", "spec.fit.bz2"), Shell(short_tmpdir),
                     file_with("spec.fit.bz2", spoilt), 1, kInputRefused,
                     kInputRefused, kNoStoreLogs});
    cases.push_back({"-f spec.fit.bz2 with $TMPDIR a missing folder",
                     WithArg(kCompare, "-f", "spec.fit.bz2"),
                     Shell("TMPDIR=/nonexistent exec \"$0\" \"$@\""),
                     file_with("spec.fit.bz2", bzip2_bytes), 1, kInputRefused,
                     kInputRefused, kNoStoreLogs});
  }
#ifndef TARVEX_SANITIZED_BUILD
  // CFITSIO's own standard-input driver freed its buffer twice here.
  cases.push_back(
      {"-f - with 100 MB of stream under ulimit -v 100000", from_stdin,
       Shell("(printf 'SIMPLE  =                    T'; head -c 100000000 "
             "/dev/zero) | (ulimit -v 100000; exec \"$0\" \"$@\")"),
       nullptr, 1, kInputRefused, kInputRefused, kNoStoreLogs});
#endif
  return cases;
}

// Standard output or standard error as the output, named /dev/stdout,
// /dev/fd/1 or /dev/stderr, or as the file it is open on: the text goes
// where the shell put that stream, at its position, and the file behind it
// is not replaced. A pipe whose reader has gone ends the run with SIGPIPE
// (141 in the shell), or fails the write when SIGPIPE is ignored.
std::vector<HostileCase> StandardStreamOutputCases() {
  const std::vector<std::string> compare = {"-s", "src.bin", "-m", "map.bin",
                                            "-f", "input.csv"};
  const std::string max_bands =
      "T> MaxBand1 162    MaxBand2 162    MaxBand3 162\n";
  const auto app_file = [](const CaseDir& dir) {
    dir.Write("app.txt", "app line\n");
  };
  // A pipe whose only reader is closed before the program starts, on
  // descriptor 5.
  const std::string no_reader =
      "mkfifo p; exec 4<>p 5>p 4<&-; rm p; "
      "\"$0\" \"$@\" -o /dev/stdout >&5; exit $?";
  return {
      {"-o /dev/stdout into a pipe", compare,
       Shell("set -o pipefail; \"$0\" \"$@\" -o /dev/stdout | cat > "
             "piped.txt"),
       nullptr, 0, kCompareSuccess, kCompareSuccess,
       {{"piped.txt", kCompareColours}}},
      {"-o /dev/stdout appended to a file", compare,
       Shell("\"$0\" \"$@\" -o /dev/stdout >> app.txt"), app_file, 0,
       kCompareSuccess, kCompareSuccess,
       {{"app.txt", "app line\n" + kCompareColours}}},
      {"-o /dev/fd/1 appended to a file", compare,
       Shell("\"$0\" \"$@\" -o /dev/fd/1 >> app.txt"), app_file, 0,
       kCompareSuccess, kCompareSuccess,
       {{"app.txt", "app line\n" + kCompareColours}}},
      {"-o /dev/stdout between a header and a footer", compare,
       Shell("{ echo header; \"$0\" \"$@\" -o /dev/stdout; status=$?; "
             "echo footer; exit $status; } > all.txt"),
       nullptr, 0, kCompareSuccess, kCompareSuccess,
       {{"all.txt", "header\n" + kCompareColours + "footer\n"}}},
      {"-o /dev/stderr", {"-s", "src.bin", "-m", "map.bin", "-f", "input.csv",
                          "-o", "/dev/stderr"},
       RunOptions(), nullptr, 0,
       "T> Starting compare.\n" + max_bands + kCompareColours +
           "T> Success.\n",
       kCompareSuccess, {}},
      {"-o out.txt while standard output is appended to out.txt", compare,
       Shell("\"$0\" \"$@\" -o out.txt >> out.txt"), nullptr, 0,
       kCompareSuccess, kCompareSuccess,
       {{"out.txt", kEarlier + kCompareColours}}},
      {"-o out.txt while standard output is out.txt after a header", compare,
       Shell("{ echo header; \"$0\" \"$@\" -o out.txt; } > out.txt"), nullptr,
       0, kCompareSuccess, kCompareSuccess,
       {{"out.txt", "header\n" + kCompareColours}}},
      {"vector field while standard output is appended to the vector-field "
       "file",
       kField, Shell("\"$0\" \"$@\" >> vf_vectorfield.txt"), nullptr, 0, "",
       "T> Found map files, performing vector field calculation.\n",
       {{"vf_vectorfield.txt", kEarlier + kFieldVectors},
        {"vf_distancefield.txt", kFieldDistances}}},
      {"-o /dev/stdout into a pipe without reader", compare, Shell(no_reader),
       nullptr, 128 + SIGPIPE, max_bands, max_bands, {}},
      {"-o /dev/stdout into a pipe without reader, SIGPIPE ignored", compare,
       Shell("trap '' PIPE; " + no_reader), nullptr, 1,
       max_bands + "T> Error: Could not write /dev/stdout\n",
       max_bands + "T> Error: Could not write /dev/stdout\n", {}},
  };
}

// A file-size limit set in the shell, with SIGXFSZ left as it comes: the
// write fails and is reported instead of ending the run, the file keeps
// its earlier content and no new file is left.
std::vector<HostileCase> FileSizeSignalCases() {
  return {
      {"ulimit -f 2 cuts the colour file", kCompare,
       Shell("ulimit -f 2; exec \"$0\" \"$@\""), WriteLongMap, 1,
       "T> MaxBand1 162    MaxBand2 162    MaxBand3 162\n"
       "T> Error: Could not write out.txt\n",
       "T> MaxBand1 162    MaxBand2 162    MaxBand3 162\n"
       "T> Error: Could not write out.txt\n",
       {}},
      {"ulimit -f 4 cuts the vector-field file", kField,
       Shell("ulimit -f 4; exec \"$0\" \"$@\""), WriteStillMaps, 1,
       "T> Error: Could not write vf_vectorfield.txt\n",
       "T> Error: Could not write vf_vectorfield.txt\n",
       {{"vf_distancefield.txt", Repeat("0\n", 1600)}}},
  };
}

// Outputs that are one file under two names, and standard streams named
// through /proc's descriptor links. The two field files may not be one
// file: a link from one name to the other ends the run before anything is
// read, and both keep their bytes. A name that reaches descriptor 1 or 2
// (/dev/stdout, /dev/fd/1, /proc/self/fd/1, /proc/<pid>/fd/1, a link to
// /dev/stdout, ...) is written through the descriptor when it is open for
// writing, and refused when it is not: the file the stream reads is never
// replaced. Other descriptors named that way are refused.
std::vector<HostileCase> OutputCases() {
  const std::vector<std::string> compare = {"-s", "src.bin", "-m", "map.bin",
                                            "-f", "input.csv"};
  const std::string max_bands =
      "T> MaxBand1 162    MaxBand2 162    MaxBand3 162\n";
  const std::string found =
      "T> Found map files, performing vector field calculation.\n";
  const std::string same_file =
      "T> Error: Output files vf_vectorfield.txt and vf_distancefield.txt "
      "are the same file.\n";
  const auto symlinked = [](const CaseDir& dir) {
    std::filesystem::remove(dir.Path("vf_vectorfield.txt"));
    std::filesystem::create_symlink("vf_distancefield.txt",
                                    dir.Path("vf_vectorfield.txt"));
  };
  const auto hard_linked = [](const CaseDir& dir) {
    std::filesystem::remove(dir.Path("vf_vectorfield.txt"));
    std::filesystem::create_hard_link(dir.Path("vf_distancefield.txt"),
                                      dir.Path("vf_vectorfield.txt"));
  };
  const auto dangling = [](const CaseDir& dir) {
    std::filesystem::remove(dir.Path("vf_vectorfield.txt"));
    std::filesystem::remove(dir.Path("vf_distancefield.txt"));
    std::filesystem::create_symlink("vf_distancefield.txt",
                                    dir.Path("vf_vectorfield.txt"));
  };
  const auto keep_file = [](const CaseDir& dir) {
    dir.Write("k.txt", "keep\n");
  };
  const auto app_file = [](const CaseDir& dir) {
    dir.Write("app.txt", "app line\n");
  };
  const auto link_to_stdout = [](const CaseDir& dir) {
    dir.Write("app.txt", "app line\n");
    std::filesystem::create_symlink("/dev/stdout", dir.Path("so.txt"));
  };
  const auto refused = [&](const std::string& name) {
    return max_bands + "T> Error: Could not write " + name + "\n";
  };
  const auto with_o = [&](const std::string& name) {
    std::vector<std::string> args = compare;
    args.push_back("-o");
    args.push_back(name);
    return args;
  };
  const std::string appended = "app line\n" + kCompareColours;
  RunOptions limited_stdout = Shell("\"$0\" \"$@\" > cut.txt");
  limited_stdout.file_size_limit = 4096;
  return {
      {"field files: the vector-field file a link to the distance-field file",
       kField, RunOptions(), symlinked, 1, found + same_file,
       found + same_file, {}},
      {"field files: one file by two hard links", kField, RunOptions(),
       hard_linked, 1, found + same_file, found + same_file, {}},
      {"field files: a dangling link from one to the other", kField,
       RunOptions(), dangling, 1, found + same_file, found + same_file, {}},
      {"-o /dev/stdout with standard output read from k.txt", compare,
       Shell("\"$0\" \"$@\" -o /dev/stdout 1<k.txt"), keep_file, 1,
       refused("/dev/stdout"), refused("/dev/stdout"), {}},
      {"-o /dev/fd/1 with standard output read from k.txt", compare,
       Shell("\"$0\" \"$@\" -o /dev/fd/1 1<k.txt"), keep_file, 1,
       refused("/dev/fd/1"), refused("/dev/fd/1"), {}},
      {"-o /proc/self/fd/1 with standard output read from k.txt", compare,
       Shell("\"$0\" \"$@\" -o /proc/self/fd/1 1<k.txt"), keep_file, 1,
       refused("/proc/self/fd/1"), refused("/proc/self/fd/1"), {}},
      // The link, made by the shell that becomes tarvex, dangles after.
      {"-o a link to /proc/PID/fd/1 with standard output read from k.txt",
       with_o("own"),
       Shell("ln -s /proc/$$/fd/1 own; exec \"$0\" \"$@\" 1<k.txt"),
       keep_file, 1, refused("own"), refused("own"), {{"own", "<missing>"}}},
      {"-o /dev/stderr with standard error read from k.txt", compare,
       Shell("\"$0\" \"$@\" -o /dev/stderr 2<k.txt"), keep_file, 1, "",
       refused("/dev/stderr"), {}},
      {"-o /dev/stdin", with_o("/dev/stdin"),
       Shell("\"$0\" \"$@\" <k.txt"), keep_file, 1, refused("/dev/stdin"),
       refused("/dev/stdin"), {}},
      {"-o /dev/fd/5 with descriptor 5 appending to k.txt", compare,
       Shell("\"$0\" \"$@\" -o /dev/fd/5 5>>k.txt"), keep_file, 1,
       refused("/dev/fd/5"), refused("/dev/fd/5"), {}},
      {"-o /proc/self/fd/1 appended to a file", compare,
       Shell("\"$0\" \"$@\" -o /proc/self/fd/1 >> app.txt"), app_file, 0,
       kCompareSuccess, kCompareSuccess, {{"app.txt", appended}}},
      {"-o /proc/PID/fd/1 appended to a file", compare,
       Shell("exec \"$0\" \"$@\" -o /proc/$$/fd/1 >> app.txt"), app_file, 0,
       kCompareSuccess, kCompareSuccess, {{"app.txt", appended}}},
      {"-o /proc/thread-self/fd/1 appended to a file", compare,
       Shell("\"$0\" \"$@\" -o /proc/thread-self/fd/1 >> app.txt"),
       app_file, 0, kCompareSuccess, kCompareSuccess, {{"app.txt", appended}}},
      {"-o /dev/./stdout appended to a file", compare,
       Shell("\"$0\" \"$@\" -o /dev/./stdout >> app.txt"), app_file, 0,
       kCompareSuccess, kCompareSuccess, {{"app.txt", appended}}},
      {"-o a link to /dev/stdout appended to a file", compare,
       Shell("\"$0\" \"$@\" -o so.txt >> app.txt"), link_to_stdout, 0,
       kCompareSuccess, kCompareSuccess, {{"app.txt", appended}}},
      {"-o /dev/stdout open for reading and writing on k.txt", compare,
       Shell("\"$0\" \"$@\" -o /dev/stdout 1<>k.txt"), keep_file, 0,
       kCompareSuccess, kCompareSuccess, {{"k.txt", kCompareColours}}},
      // Written through the stream, not replaced: what went out stays.
      {"-o /dev/stdout cut short by a file-size limit", with_o("/dev/stdout"),
       limited_stdout, WriteLongMap, 1, refused("/dev/stdout"),
       refused("/dev/stdout"),
       {{"cut.txt", Repeat("1,1,1\n0,0,0\n", 500).substr(0, 4096)}}},
  };
}

std::vector<HostileCase> Cases() {
  RunOptions stdin_closed;
  stdin_closed.closed_fds = {0};
  RunOptions unread_pipe;
  unread_pipe.feed_stdin = true;
  unread_pipe.stdin_text = std::string(1 << 20, 'x');

  RunOptions stdout_closed;
  stdout_closed.closed_fds = {1};
  RunOptions stderr_closed;
  stderr_closed.closed_fds = {2};
  RunOptions all_closed;
  all_closed.closed_fds = {0, 1, 2};
  Expected welcome;
  AddWelcome(welcome);

  std::vector<HostileCase> cases = {
      // The usage text goes nowhere; the log holds the banner lines only.
      {"standard output closed with --help", {"--help"}, stdout_closed,
       nullptr, 0, welcome.console(), welcome.log(), {}},
      // Each message once in the log, none in it twice.
      {"standard error closed", kCompare, stderr_closed, nullptr, 0, "",
       CompareRun().log(), {{"out.txt", kCompareColours}}},
      {"vector field with all three standard streams closed", kField,
       all_closed, nullptr, 0, "", FieldRun().log(),
       {{"vf_vectorfield.txt", kFieldVectors},
        {"vf_distancefield.txt", kFieldDistances}}},
      {"standard input closed", kCompare, stdin_closed, nullptr, 0,
       kCompareSuccess, kCompareSuccess, {{"out.txt", kCompareColours}}},
      {"vector field with a pipe it does not read as standard input", kField,
       unread_pipe, nullptr, 0, "",
       "T> Found map files, performing vector field calculation.\n",
       {{"vf_vectorfield.txt", kFieldVectors},
        {"vf_distancefield.txt", kFieldDistances}}},
  };
  const std::vector<HostileCase> names = FileNameCases();
  cases.insert(cases.begin(), names.begin(), names.end());

  for (std::vector<HostileCase> more :
       {CutWriteCases(), ClashCases(), NonRegularInputCases(),
        FitsNameGrammarCases()}) {
    cases.insert(cases.end(), more.begin(), more.end());
  }
  for (HostileCase& c : OutOfMemoryCases()) cases.push_back(std::move(c));
  for (std::vector<HostileCase> more :
       {StandardStreamOutputCases(), FileSizeSignalCases(), OutputCases(),
        FitsInputCases()}) {
    cases.insert(cases.end(), more.begin(), more.end());
  }
  return cases;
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

// tarvex, started in `dir`'s working folder with its output streams
// thrown away and no core file; returns its process id.
pid_t StartTarvex(const CaseDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"tarvex"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    const rlimit no_core = {0, 0};
    if (null < 0 || chdir(dir.work().c_str()) != 0 || dup2(null, 1) < 0 ||
        dup2(null, 2) < 0 || setrlimit(RLIMIT_CORE, &no_core) != 0) {
      _exit(126);
    }
    execv(TARVEX_BINARY, raw.data());
    _exit(127);
  }
  return pid;
}

// The signals that end a run, each sent as soon as the new colour file
// shows up beside the old one: the colour file is then the old one or the
// whole new one, and no new file is left. Where a signal lands does not
// change what the test expects, so it holds on every run; on this fixture
// it often lands in the write. SIGXFSZ is ignored by the run, and SIGKILL
// cannot be caught.
TEST(HostileE2E, TerminatedRunLeavesOldOrWholeNewFile) {
  CaseDir dir;
  WriteFixture(dir);
  // 100 sources of different levels and 20000 cells over them: colour lines
  // of three long numbers, half a megabyte of text.
  std::vector<Spectrum> sources;
  for (int k = 0; k < 100; ++k) {
    Spectrum source = Record();
    for (int j = 0; j < kBins; ++j) {
      source.m_Values[j] =
          static_cast<float>((k * 37 + j * (j < 162 ? 1 : 3)) % 101) / 7.0f;
    }
    sources.push_back(source);
  }
  WriteDump(dir.Path("src.bin"), sources);
  std::vector<std::int32_t> cells;
  for (int i = 0; i < 20000; ++i) cells.push_back(i % 100);
  WriteDump(dir.Path("map.bin"), Cells(cells));

  // The whole new text, from a run that is left alone.
  ASSERT_EQ(dir.Run(kCompare).exit_status, 0);
  const std::string whole = dir.Read("out.txt");
  ASSERT_GT(whole.size(), 300000u);

  std::vector<int> signals = {
      SIGTERM, SIGINT,    SIGHUP,  SIGQUIT,  SIGPIPE, SIGALRM,   SIGUSR1,
      SIGUSR2, SIGXCPU,   SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,    SIGSTKFLT,
      SIGILL,  SIGABRT,   SIGTRAP, SIGSYS,
#ifndef TARVEX_SANITIZED_BUILD
      // The sanitizers handle these faults themselves.
      SIGSEGV, SIGBUS,    SIGFPE,
#endif
      SIGRTMIN, SIGRTMIN + 1, SIGRTMAX,
  };
  for (const int signal_number : signals) {
    SCOPED_TRACE(signal_number);
    dir.Write("out.txt", kEarlier);
    const std::set<std::string> names = dir.Files();

    const pid_t pid = StartTarvex(dir, kCompare);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && dir.Files().size() <= names.size() &&
           std::chrono::steady_clock::now() < deadline) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
      kill(pid, signal_number);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signal_number);
      const std::string colour = dir.Read("out.txt");
      EXPECT_TRUE(colour == kEarlier || colour == whole)
          << colour.size() << " bytes";
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(dir.Read("out.txt"), whole);
    }
    EXPECT_EQ(dir.Files(), names);
  }
}

// A run ended by a signal while CFITSIO unpacks a bzip2 file, sent as soon
// as the private folder of the file's link shows up in $TMPDIR: the run
// dies of the signal, and neither link nor folder is left.
TEST(HostileE2E, SignalDuringABzip2LoadLeavesNoFolder) {
  if (!kHaveBzip2) GTEST_SKIP() << "no libbz2 to make the fixture";
  CaseDir dir;
  WriteFixture(dir);
  // A FITS file of 64 MiB of zeros after its header: long to unpack.
  const std::string size = std::to_string(std::size_t{64} << 20);
  const std::string cards[] = {
      "SIMPLE  =                    T", "BITPIX  =                    8",
      "NAXIS   =                    1",
      "NAXIS1  = " + std::string(20 - size.size(), ' ') + size, "END"};
  std::string fits;
  for (const std::string& card : cards) {
    fits += card + std::string(80 - card.size(), ' ');
  }
  fits.resize(2880, ' ');
  fits.resize(2880 + (std::size_t{64} << 20), '\0');
  std::string packed;
  ASSERT_TRUE(Bzip2Bytes(fits, &packed));
  fits.clear();
  dir.Write("large.fit.bz2", packed);

  char tmpdir[] = "/tmp/XXXXXX";
  ASSERT_NE(mkdtemp(tmpdir), nullptr);
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string saved = old_tmpdir == nullptr ? "" : old_tmpdir;
  setenv("TMPDIR", tmpdir, 1);
  std::vector<std::string> args = kCompare;
  args[5] = "large.fit.bz2";
  const pid_t pid = StartTarvex(dir, args);
  if (old_tmpdir == nullptr) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", saved.c_str(), 1);
  }
  ASSERT_GT(pid, 0);
  const auto in_tmpdir = [&] {
    std::error_code error;
    return !std::filesystem::is_empty(tmpdir, error);
  };
  int status = 0;
  bool ended = false;
  bool seen = false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ended && !seen && std::chrono::steady_clock::now() < deadline) {
    seen = in_tmpdir();
    if (!seen) ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended) {
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  EXPECT_TRUE(seen) << "the run ended before the folder showed up";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(in_tmpdir()) << "a folder is left in " << tmpdir;
  std::filesystem::remove_all(tmpdir);
}

}  // namespace
}  // namespace tarvex_test
