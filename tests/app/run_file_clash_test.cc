// Which output paths name a file of the run, and which inputs are store
// logs: the same file by device and inode, or, for files that do not exist
// yet, by folder and last name.
#include "app/run_file_clash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform_console.h"
#include "core/platform_files.h"
#include "tests/app/e2e_support.h"
#include "tests/temp_dir.h"

namespace tarvex_test {
namespace {

// Runs each test inside a fresh folder holding the run's files: the input
// spectrum "in.csv", the dump files "sofmnet.bin" and "data/allSpectra.bin"
// with the map's store log, and the program log.
class RunFileClashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_Dir.path().empty());
    m_Previous = std::filesystem::current_path();
    std::filesystem::current_path(m_Dir.path());
    std::filesystem::create_directory("data");
    for (const char* name : {"in.csv", "sofmnet.bin", "sofmnet.bin.log",
                             "data/allSpectra.bin", kProgramLogName}) {
      std::ofstream(name) << "x";
    }
    std::filesystem::create_symlink("sofmnet.bin", "map_link");
    std::filesystem::create_hard_link("in.csv", "in_hard_link.csv");
    // Links that name no file yet.
    std::filesystem::create_symlink("data/allSpectra.bin.log", "log_link");
    std::filesystem::create_symlink("missing.txt", "dangling");
    std::filesystem::create_symlink("../missing.txt", "data/up_link");
  }
  void TearDown() override { std::filesystem::current_path(m_Previous); }

  TempDir m_Dir{"tarvex_clash"};
  std::filesystem::path m_Previous;
};

TEST_F(RunFileClashTest, OutputsThatAreFilesOfTheRun) {
  struct Case {
    std::string output;
    std::string found;  // the run file it is, or "" for none
  };
  const std::string here = m_Dir.path();
  const Case kCases[] = {
      {"out.txt", ""},
      {"in.csv", "in.csv"},
      {"./in.csv", "in.csv"},
      {"in_hard_link.csv", "in.csv"},
      {"data/../in.csv", "in.csv"},
      {"sofmnet.bin", "sofmnet.bin"},
      {here + "/sofmnet.bin", "sofmnet.bin"},
      {"map_link", "sofmnet.bin"},
      {"SOFMNET.BIN", ""},
      {"sofmnet.bin.txt", ""},
      {"sofmnet.bin.log", "sofmnet.bin.log"},
      // A store log that does not exist yet, named another way: by the same
      // folder and name, or through a link that names it.
      {".//data//./allSpectra.bin.log", "data/allSpectra.bin.log"},
      {here + "/data/allSpectra.bin.log", "data/allSpectra.bin.log"},
      {"data/../data/allSpectra.bin.log", "data/allSpectra.bin.log"},
      {"log_link", "data/allSpectra.bin.log"},
      {"data/allSpectra.bin.lo", ""},
      {"allSpectra.bin.log", ""},
      {"data/allSpectra.bin", "data/allSpectra.bin"},
      // The spectrum has no store log.
      {"in.csv.log", ""},
      {"tarvex_log.txt", "tarvex_log.txt"},
      {"./tarvex_log.txt", "tarvex_log.txt"},
      {"data/tarvex_log.txt", ""},
      {"sofmnet_vectorfield.bin", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FindRunFile(c.output, InputsByName({"in.csv"}),
                          {"sofmnet.bin", "data/allSpectra.bin"}),
              c.found)
        << c.output;
  }
}

TEST_F(RunFileClashTest, SamePathWhenEitherIsMissing) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case kCases[] = {
      {"missing.txt", "missing.txt", true},
      {"./missing.txt", "missing.txt", true},
      {"a//b/./c.txt", "./a/b/c.txt", true},
      {"/tmp//x", "/tmp/./x", true},
      {"a/b/c.txt", "b/c.txt", false},
      {"/missing.txt", "missing.txt", false},
      {"a/../missing.txt", "missing.txt", false},
      // Neither exists, and the folders do: the same folder by device and
      // inode, and the same last name. A link is followed first.
      {"data/../missing.txt", "missing.txt", true},
      {"data/../missing.txt", "data/missing.txt", false},
      {"dangling", "missing.txt", true},
      {"dangling", "./data/../missing.txt", true},
      {"data/up_link", "missing.txt", true},
      {"dangling", "other.txt", false},
      {"dangling", "dangling.txt", false},
      // One exists, one does not: the paths differ.
      {"in.csv", "missing.txt", false},
      {"in.csv", "in.csv", true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsSameFile(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(IsSameFile(c.b, c.a), c.same) << c.b << " " << c.a;
  }
}

TEST_F(RunFileClashTest, InputsThatAreStoreLogs) {
  struct Case {
    RunInput input;
    std::string owner;  // the dump file whose store log it is, or ""
  };
  const std::string here = m_Dir.path();
  const Case kCases[] = {
      {{"in.csv", {"in.csv"}, {}}, ""},
      {{"sofmnet.bin.log", {"sofmnet.bin.log"}, {}}, "sofmnet.bin"},
      {{"./sofmnet.bin.log", {"./sofmnet.bin.log"}, {}}, "sofmnet.bin"},
      {{"data/../sofmnet.bin.log", {"data/../sofmnet.bin.log"}, {}},
       "sofmnet.bin"},
      // A FITS name whose file is the store log.
      {{"in[0]", {"in[0]", "sofmnet.bin.log"}, {}}, "sofmnet.bin"},
      // Store logs that do not exist yet.
      {{here + "/data/allSpectra.bin.log",
        {here + "/data/allSpectra.bin.log"},
        {}},
       "data/allSpectra.bin"},
      {{"log_link", {"log_link"}, {}}, "data/allSpectra.bin"},
      // A dump file given twice is no log.
      {{"sofmnet.bin", {"sofmnet.bin"}, {}}, ""},
      {{"map_link", {"map_link"}, {}}, ""},
      {{"sofmnet.bin.log.log", {"sofmnet.bin.log.log"}, {}}, ""},
      {{"tarvex_log.txt", {"tarvex_log.txt"}, {}}, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(
        FindStoreLogOwner(c.input, {"sofmnet.bin", "data/allSpectra.bin"}),
        c.owner)
        << c.input.name;
  }
}

// An input the run holds open is compared by the device and inode of what
// it holds, whatever its name says: a name that is no path ("-"), or a
// FITS name whose file is another.
TEST_F(RunFileClashTest, InputsHeldOpenAreComparedByWhatTheyHold) {
  const auto held = [](const std::string& name, const std::string& path) {
    const PathStatus status = GetPathStatus(path);
    EXPECT_TRUE(status.exists) << path;
    RunInput input;
    input.name = name;
    input.opened.push_back({status.device, status.inode});
    return input;
  };
  const std::vector<std::string> dumps = {"sofmnet.bin", "data/allSpectra.bin"};
  const std::vector<RunInput> spectrum = {held("-", "in.csv")};
  EXPECT_EQ(FindRunFile("in_hard_link.csv", spectrum, dumps), "-");
  EXPECT_EQ(FindRunFile("./in.csv", spectrum, dumps), "-");
  EXPECT_EQ(FindRunFile("in.csv.txt", spectrum, dumps), "");
  EXPECT_EQ(FindRunFile("sofmnet.bin", spectrum, dumps), "sofmnet.bin");

  EXPECT_EQ(FindStoreLogOwner(held("in[0]", "sofmnet.bin.log"), dumps),
            "sofmnet.bin");
  EXPECT_EQ(FindStoreLogOwner(held("in[0]", "in.csv"), dumps), "");
  EXPECT_TRUE(HoldsProgramLog(held("log", kProgramLogName)));
  EXPECT_FALSE(HoldsProgramLog(held("in.csv", "in.csv")));
  // By name, the program log is no store log.
  EXPECT_FALSE(HoldsProgramLog(InputsByName({kProgramLogName})[0]));

  std::ostringstream console;
  std::ostream* previous = SetConsoleStream(&console);
  std::ostringstream log;
  const bool clear = CheckInputsAreNotStoreLogs(
      {held("spec.fit", kProgramLogName), held("x.fit", "sofmnet.bin.log")},
      dumps, &log);
  SetConsoleStream(previous);
  EXPECT_FALSE(clear);
  const std::string expected =
      "T> Error: Input file spec.fit is a log file of this run.\n"
      "T> Error: Input file x.fit is a log file of this run.\n";
  EXPECT_EQ(NormalizeTimes(log.str()), expected);
}

TEST_F(RunFileClashTest, EachStoreLogInputIsLoggedOnce) {
  std::ostringstream console;
  std::ostream* previous = SetConsoleStream(&console);
  std::ostringstream log;
  const bool clear =
      CheckInputsAreNotStoreLogs(InputsByName({"in.csv", "./sofmnet.bin.log",
                                               "sofmnet.bin", "m1.bin.log"}),
                                 {"sofmnet.bin", "m1.bin"}, &log);
  const bool none = CheckInputsAreNotStoreLogs(
      InputsByName({"in.csv", "sofmnet.bin", "sofmnet.bin"}), {"sofmnet.bin"},
      &log);
  SetConsoleStream(previous);
  EXPECT_FALSE(clear);
  EXPECT_TRUE(none);
  const std::string expected =
      "T> Error: Input file ./sofmnet.bin.log is a log file of this run.\n"
      "T> Error: Input file m1.bin.log is a log file of this run.\n";
  EXPECT_EQ(NormalizeTimes(log.str()), expected);
  EXPECT_EQ(NormalizeTimes(console.str()), expected);
}

TEST_F(RunFileClashTest, EachClashIsLoggedOnce) {
  std::ostringstream console;
  std::ostream* previous = SetConsoleStream(&console);
  std::ostringstream log;
  const bool clear = CheckOutputsAreNotRunFiles(
      {"m1.bin.log", "vf_vectorfield.txt", "sofmnet.bin"}, {},
      {"m1.bin", "sofmnet.bin"}, &log);
  const bool none = CheckOutputsAreNotRunFiles(
      {"out.txt"}, InputsByName({"in.csv"}), {"sofmnet.bin"}, &log);
  SetConsoleStream(previous);
  EXPECT_FALSE(clear);
  EXPECT_TRUE(none);
  const std::string expected =
      "T> Error: Output file m1.bin.log is an input or log file of this "
      "run.\n"
      "T> Error: Output file sofmnet.bin is an input or log file of this "
      "run.\n";
  EXPECT_EQ(NormalizeTimes(log.str()), expected);
  EXPECT_EQ(NormalizeTimes(console.str()), expected);
}

}  // namespace
}  // namespace tarvex_test
