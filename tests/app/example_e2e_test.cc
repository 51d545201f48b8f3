// The example generator and a run of tarvex on its files: the default run
// does the comparison, the FITS and text inputs agree, and the generator
// writes the same bytes every time.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/app/e2e_support.h"

namespace tarvex_test {
namespace {

const std::set<std::string> kExampleFiles = {"allSpectra.bin", "sofmnet.bin",
                                             "sofmnet2.bin", "tarvex.csv",
                                             "tarvex.fit"};

std::size_t CountLines(const std::string& text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

TEST(ExampleE2E, DefaultRunComparesTheExample) {
  CaseDir dir;
  const RunResult made =
      dir.RunProgram(TARVEX_MAKE_EXAMPLE, "tarvex_make_example", {});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  ASSERT_EQ(dir.Files(), kExampleFiles);

  const RunResult fits = dir.Run({});
  EXPECT_EQ(fits.exit_status, 0) << fits.err;
  const std::string colour = dir.Read("FITSfilesNUMBASrgb.txt");
  EXPECT_EQ(CountLines(colour), 144u);

  const RunResult csv = dir.Run({"-f", "tarvex.csv", "-o", "csv.txt"});
  EXPECT_EQ(csv.exit_status, 0) << csv.err;
  EXPECT_EQ(dir.Read("csv.txt"), colour);

  const RunResult field =
      dir.Run({"--m1", "sofmnet.bin", "--m2", "sofmnet2.bin"});
  EXPECT_EQ(field.exit_status, 0) << field.err;
  EXPECT_EQ(CountLines(dir.Read("FITSfilesNUMBASrgb_vectorfield.txt")), 144u);
  EXPECT_EQ(CountLines(dir.Read("FITSfilesNUMBASrgb_distancefield.txt")), 144u);
}

TEST(ExampleE2E, GeneratorIsDeterministic) {
  CaseDir first;
  CaseDir second;
  ASSERT_EQ(first.RunProgram(TARVEX_MAKE_EXAMPLE, "tarvex_make_example", {})
                .exit_status,
            0);
  // Given a folder, it writes there.
  ASSERT_EQ(second
                .RunProgram(TARVEX_MAKE_EXAMPLE, "tarvex_make_example",
                            {second.work()})
                .exit_status,
            0);
  for (const std::string& name : kExampleFiles) {
    EXPECT_EQ(first.Read(name), second.Read(name)) << name;
  }
}

}  // namespace
}  // namespace tarvex_test
