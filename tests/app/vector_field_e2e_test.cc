// End-to-end runs of tarvex's vector-field road: the two output files, the
// messages, the exit status and the files left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/e2e_support.h"

namespace tarvex_test {
namespace {

using Map = std::optional<std::vector<std::int32_t>>;  // nullopt: no file
using Output = std::pair<std::string, std::string>;    // file name, content

// How a case makes one output unwritable: kDistanceIsFolder puts a folder where the distance file
// would go, and kVectorIsFullDevice puts a link to /dev/full where the vector file would go, so
// that writes there fail for want of space.
enum class Blocker { kNone, kDistanceIsFolder, kVectorIsFullDevice };

// One tarvex run with --m1 and --m2. Each map is a list of cells whose values are source indices,
// with -1 for an empty cell. The run is checked by exit status, by the console and log after
// kFound, and by the files it leaves.
struct Case {
  const char* name;
  Map m1;
  Map m2;  // ignored when m2_path is "m1.bin"
  std::string m2_path;
  std::string out;
  int exit_status;
  std::string tail;  // console after "Found map files ..." (stamps as "T> ")
  // The log gets the same messages as the console, but never the disk.read lines that the tail
  // carries.
  std::string log_tail;
  std::vector<Output> outputs;  // files that must exist, with their content
  Blocker blocker = Blocker::kNone;
};

const std::string kFound =
    "T> Found map files, performing vector field calculation.\n";
// One disk.read line for each map file that was found and read. The missing-map cases drop the
// line for the absent file.
const std::string kReads = "disk.read\ndisk.read\n";
const std::string kRefused = "T> Error: Could not calculate vector field.";

// A map of count equal cells. For example, Repeat(-1, 4) is a 2 by 2 map in which no cell holds a
// source.
std::vector<std::int32_t> Repeat(std::int32_t value, int count) {
  return std::vector<std::int32_t>(static_cast<std::size_t>(count), value);
}

// Output lines go by source index, one per cell. A source at cell i sits at x = i % side, y = i /
// side. For the worked example, source 0 moves from cell 0 to cell 3 and gives 1,1 with length
// sqrt(2), printed as 1.41421. Source 3 moves from cell 3 to cell 0 and gives -1,-1. Source 1
// stays put, and source 2, which is absent from map 2, both give 0,0. In the shared-source case,
// source 0's highest cells are 8 (2,2) and 4 (1,1), which gives -1,-1. Source 5 goes from cell 5
// (2,1) to cell 8 (2,2), which gives 0,1.
std::vector<Case> Cases() {
  const std::vector<std::int32_t> worked1 = {0, 1, 2, 3};
  const std::vector<std::int32_t> worked2 = {3, 1, -1, 0};
  const std::string worked_vectors = "1,1\n0,0\n0,0\n-1,-1\n";
  const std::string worked_lengths = "1.41421\n0\n0\n1.41421\n";
  return {
      {"worked example of four cells",
       worked1,
       worked2,
       "m2.bin",
       "vf.txt",
       0,
       kReads,
       "",
       {{"vf_vectorfield.txt", worked_vectors},
        {"vf_distancefield.txt", worked_lengths}}},
      {"one cell",
       std::vector<std::int32_t>{0},
       std::vector<std::int32_t>{0},
       "m2.bin",
       "vf.txt",
       0,
       kReads,
       "",
       {{"vf_vectorfield.txt", "0,0\n"}, {"vf_distancefield.txt", "0\n"}}},
      {"shared source: the highest cell decides; map 1 only gives zeros",
       std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 0},
       std::vector<std::int32_t>{0, -1, -1, -1, 0, -1, -1, -1, 5},
       "m2.bin",
       "vf.txt",
       0,
       kReads,
       "",
       {{"vf_vectorfield.txt",
         "-1,-1\n0,0\n0,0\n0,0\n0,0\n0,1\n0,0\n0,0\n0,0\n"},
        {"vf_distancefield.txt", "1.41421\n0\n0\n0\n0\n1\n0\n0\n0\n"}}},
      {"moves of two cells",
       std::vector<std::int32_t>{0, -1, 1, -1, -1, -1, -1, -1, -1},
       std::vector<std::int32_t>{1, -1, -1, -1, -1, -1, -1, -1, 0},
       "m2.bin",
       "vf.txt",
       0,
       kReads,
       "",
       {{"vf_vectorfield.txt",
         "2,2\n-2,0\n0,0\n0,0\n0,0\n0,0\n0,0\n0,0\n0,0\n"},
        {"vf_distancefield.txt", "2.82843\n2\n0\n0\n0\n0\n0\n0\n0\n"}}},
      {"map 2 holds nothing",
       worked1,
       Repeat(-1, 4),
       "m2.bin",
       "vf.txt",
       0,
       kReads,
       "",
       {{"vf_vectorfield.txt", "0,0\n0,0\n0,0\n0,0\n"},
        {"vf_distancefield.txt", "0\n0\n0\n0\n"}}},
      {"the same map twice",
       worked1,
       std::nullopt,
       "m1.bin",
       "vf.txt",
       0,
       kReads,
       "",
       {{"vf_vectorfield.txt", "0,0\n0,0\n0,0\n0,0\n"},
        {"vf_distancefield.txt", "0\n0\n0\n0\n"}}},
      {"upper-case extension",
       worked1,
       worked2,
       "m2.bin",
       "Result.TXT",
       0,
       kReads,
       "",
       {{"Result_vectorfield.txt", worked_vectors},
        {"Result_distancefield.txt", worked_lengths}}},
      {"no extension",
       worked1,
       worked2,
       "m2.bin",
       "result",
       0,
       kReads,
       "",
       {{"result_vectorfield", worked_vectors},
        {"result_distancefield", worked_lengths}}},
      {"folder part dropped",
       worked1,
       worked2,
       "m2.bin",
       "results/map.txt",
       0,
       kReads,
       "",
       {{"map_vectorfield.txt", worked_vectors},
        {"map_distancefield.txt", worked_lengths}}},
      {"a dot in the folder part is no extension: ./vf",
       worked1,
       worked2,
       "m2.bin",
       "./vf",
       0,
       kReads,
       "",
       {{"vf_vectorfield", worked_vectors},
        {"vf_distancefield", worked_lengths}}},
      {"a dot in the folder part is no extension: res.d/vf",
       worked1,
       worked2,
       "m2.bin",
       "res.d/vf",
       0,
       kReads,
       "",
       {{"vf_vectorfield", worked_vectors},
        {"vf_distancefield", worked_lengths}}},
      {"folder part with a dot and an upper-case extension",
       worked1,
       worked2,
       "m2.bin",
       "out.d/Result.TXT",
       0,
       kReads,
       "",
       {{"Result_vectorfield.txt", worked_vectors},
        {"Result_distancefield.txt", worked_lengths}}},
      {"two cells are not a square",
       Repeat(0, 2),
       Repeat(0, 2),
       "m2.bin",
       "vf.txt",
       1,
       kReads + kRefused,
       kRefused,
       {}},
      {"three cells are not a square",
       Repeat(-1, 3),
       Repeat(-1, 3),
       "m2.bin",
       "vf.txt",
       1,
       kReads + kRefused,
       kRefused,
       {}},
      {"eight cells are not a square",
       Repeat(-1, 8),
       Repeat(-1, 8),
       "m2.bin",
       "vf.txt",
       1,
       kReads + kRefused,
       kRefused,
       {}},
      {"counts differ",
       worked1,
       Repeat(-1, 9),
       "m2.bin",
       "vf.txt",
       1,
       kReads +
           "T> Error: Could not calculate vector field, maps do not have the "
           "same number of spectra. Map1 has 4 spectra, map2 has 9 spectra.\n",
       "T> Error: Could not calculate vector field, maps do not have the same "
       "number of spectra. Map1 has 4 spectra, map2 has 9 spectra.\n",
       {}},
      {"map 1 missing",
       std::nullopt,
       worked2,
       "m2.bin",
       "vf.txt",
       1,
       "T> SpectraVFSMemOnly file not found m1.bin\ndisk.read\n"
       "T> Error: Could not load spectra from m1.bin.\n"
       "T> Error: Could not calculate vector field, maps do not have the same "
       "number of spectra. Map1 has 0 spectra, map2 has 4 spectra.\n",
       "T> Error: Could not load spectra from m1.bin.\n"
       "T> Error: Could not calculate vector field, maps do not have the same "
       "number of spectra. Map1 has 0 spectra, map2 has 4 spectra.\n",
       {}},
      {"both maps missing",
       std::nullopt,
       std::nullopt,
       "m2.bin",
       "vf.txt",
       1,
       "T> SpectraVFSMemOnly file not found m1.bin\n"
       "T> SpectraVFSMemOnly file not found m2.bin\n"
       "T> Error: Could not load spectra from m1.bin.\n"
       "T> Error: Could not load spectra from m2.bin.\n" +
           kRefused,
       "T> Error: Could not load spectra from m1.bin.\n"
       "T> Error: Could not load spectra from m2.bin.\n" +
           kRefused,
       {}},
      {"map 2 places a source that map 1 does not",
       std::vector<std::int32_t>{0, 1, -1, -1},
       std::vector<std::int32_t>{2, -1, -1, -1},
       "m2.bin",
       "vf.txt",
       1,
       kReads + kRefused,
       kRefused,
       {}},
      {"index n in map 1",
       std::vector<std::int32_t>{0, 1, 2, 4},
       worked2,
       "m2.bin",
       "vf.txt",
       1,
       kReads + kRefused,
       kRefused,
       {}},
      {"index -2 in map 2",
       worked1,
       std::vector<std::int32_t>{3, 1, -2, 0},
       "m2.bin",
       "vf.txt",
       1,
       kReads + kRefused,
       kRefused,
       {}},
      {"distance file cannot be created",
       worked1,
       worked2,
       "m2.bin",
       "vf.txt",
       1,
       kReads + "T> Error: Could not write vf_distancefield.txt\n",
       "T> Error: Could not write vf_distancefield.txt\n",
       {{"vf_vectorfield.txt", worked_vectors}},
       Blocker::kDistanceIsFolder},
      {"vector file cannot be fully written",
       worked1,
       worked2,
       "m2.bin",
       "vf.txt",
       1,
       kReads + "T> Error: Could not write vf_vectorfield.txt\n",
       "T> Error: Could not write vf_vectorfield.txt\n",
       {{"vf_distancefield.txt", worked_lengths}},
       Blocker::kVectorIsFullDevice},
  };
}

// Every case starts from an empty folder, so the file set checked at the end belongs to this run
// alone.
TEST(VectorFieldE2E, OutputsMessagesAndExitStatus) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    CaseDir dir;
    // The program log and both store logs are expected even when a map file is missing. When
    // m2_path is m1.bin, the set keeps a single m1.bin.log.
    std::set<std::string> files = {"tarvex_log.txt", "m1.bin.log",
                                   c.m2_path + ".log"};
    if (c.m1) {
      WriteDump(dir.Path("m1.bin"), Cells(*c.m1));
      files.insert("m1.bin");
    }
    // In the same-map case, map 2 is the file already written for map 1, so nothing more is
    // written.
    if (c.m2 && c.m2_path == "m2.bin") {
      WriteDump(dir.Path("m2.bin"), Cells(*c.m2));
      files.insert("m2.bin");
    }
    // The blocker's own path stays in the folder and so belongs in the expected file set.
    if (c.blocker == Blocker::kDistanceIsFolder) {
      std::filesystem::create_directory(dir.Path("vf_distancefield.txt"));
      files.insert("vf_distancefield.txt");
    } else if (c.blocker == Blocker::kVectorIsFullDevice) {
      // The link is made before the run, so the program opens it without trouble and only its
      // writes fail. The distance file is still written in full, as that case's outputs show.
      std::filesystem::create_symlink("/dev/full",
                                      dir.Path("vf_vectorfield.txt"));
      files.insert("vf_vectorfield.txt");
    }
    // Only the listed outputs may exist. A refused case lists none, so a partly written file would
    // fail the final check.
    for (const Output& o : c.outputs) files.insert(o.first);

    // Without -s, -m or -f, the parameters logged below are the defaults allSpectra.bin,
    // sofmnet.bin and tarvex.fit.
    const RunResult run =
        dir.Run({"--m1", "m1.bin", "--m2", c.m2_path, "-o", c.out});

    Expected e;
    AddWelcome(e);
    // The output name is logged as given, with its folder part. The output files use only its last
    // name: for results/map.txt they are map_vectorfield.txt and map_distancefield.txt, in the
    // run's folder.
    AddParameters(e, "allSpectra.bin", "sofmnet.bin", "tarvex.fit", c.out,
                  "m1.bin", c.m2_path);
    // The first argument is the console text and the second the log text, each after the shared
    // welcome and parameter lines.
    e.Append(kFound + c.tail, kFound + c.log_tail);
    ExpectRun(dir, run, c.exit_status, e);
    for (const Output& o : c.outputs) {
      EXPECT_EQ(dir.Read(o.first), o.second) << o.first;
    }
    // An exact match means that the run created nothing beyond the expected set.
    EXPECT_EQ(dir.Files(), files);
  }
}

// With both map options the vector field runs whatever the comparison
// options say; they are still logged, and the missing spectrum and source
// files are never opened.
TEST(VectorFieldE2E, ComparisonOptionsAreLoggedButIgnored) {
  CaseDir dir;
  WriteDump(dir.Path("m1.bin"), Cells({0, 1, 2, 3}));
  WriteDump(dir.Path("m2.bin"), Cells({3, 1, -1, 0}));

  // None of src.bin, som.bin or in.fit exists. The run still succeeds, because the map options
  // take the vector-field road before any comparison input is opened.
  const RunResult run =
      dir.Run({"-s", "src.bin", "-m", "som.bin", "-f", "in.fit", "-n", "2",
               "--m1", "m1.bin", "--m2", "m2.bin"});

  Expected e;
  AddWelcome(e);
  // With no -o, the logged output name is FITSfilesNUMBASrgb.txt, and both output files are named
  // from it.
  AddParameters(e, "src.bin", "som.bin", "in.fit", "FITSfilesNUMBASrgb.txt",
                "m1.bin", "m2.bin");
  // The disk.read lines appear on the console only, so the log part ends at kFound.
  e.Append(kFound + kReads, kFound);
  ExpectRun(dir, run, 0, e);
  // Same maps as the worked example, so the same vectors and lengths.
  EXPECT_EQ(dir.Read("FITSfilesNUMBASrgb_vectorfield.txt"),
            "1,1\n0,0\n0,0\n-1,-1\n");
  EXPECT_EQ(dir.Read("FITSfilesNUMBASrgb_distancefield.txt"),
            "1.41421\n0\n0\n1.41421\n");
  // The comparison inputs are neither opened nor created, and no other output appears beside the
  // two field files and the logs.
  EXPECT_EQ(dir.Files(),
            (std::set<std::string>{"FITSfilesNUMBASrgb_distancefield.txt",
                                   "FITSfilesNUMBASrgb_vectorfield.txt",
                                   "m1.bin", "m1.bin.log", "m2.bin",
                                   "m2.bin.log", "tarvex_log.txt"}));
}

}  // namespace
}  // namespace tarvex_test
