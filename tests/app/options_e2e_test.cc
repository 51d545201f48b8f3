// End-to-end runs of tarvex's start: the banner, the options and their
// errors, the help and version texts, the parameter log and the choice of
// road.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/app/e2e_support.h"

namespace tarvex_test {
namespace {

const char kLoadError[] = "Error: Could not load spectrum from FITS/CSV.\n";

// The parser's usage text for argv[0] "tarvex", as it prints it: several
// lines end in a blank, which the raw string keeps.
const char kUsage[] = R"(
USAGE: 

   tarvex  [--m2 <SOM dump file 2 for vector field calculation.>] [--m1
           <SOM dump file 1 for vector field calculation.>] [-n <Normalize
           spectra 0=off, 1=by max amplitude, 2=by flux>] [-o <Output text
           file that contains the error values.>] [-f <FITS/CSV file to
           compare.>] [-s <Source dump file that contains original spectral
           data.>] [-m <SOM dump file that contains clustered map.>] [--]
           [--version] [-h]


Where: 

   --m2 <SOM dump file 2 for vector field calculation.>
     example: som2.bin. 

   --m1 <SOM dump file 1 for vector field calculation.>
     example: som1.bin. 

   -n <Normalize spectra 0=off, 1=by max amplitude, 2=by flux>, 
      --normalize <Normalize spectra 0=off, 1=by max amplitude, 2=by flux>
     example: -n 0

   -o <Output text file that contains the error values.>,  --outfile
      <Output text file that contains the error values.>
     example: tarvexRGB.txt 

   -f <FITS/CSV file to compare.>,  --fitsfile <FITS/CSV file to compare.>
     example: spSpec-51630-0266-637.fit 

   -s <Source dump file that contains original spectral data.>, 
      --sourcedumpfile <Source dump file that contains original spectral
      data.>
     example: allSpectra.bin. 

   -m <SOM dump file that contains clustered map.>,  --somdumpfile <SOM
      dump file that contains clustered map.>
     example: sofmnet.bin. 

   --,  --ignore_rest
     Ignores the rest of the labeled arguments following this flag.

   --version
     Displays version information and exits.

   -h,  --help
     Displays usage information and exits.


   examples:

   tarvex.exe -s allSpectra.bin -m sofmnet.bin -f
   data/0266/1d/spSpec-51630-0266-637.fit -o rgbmap.txt


)";

// In an empty folder the comparison road stops at the missing input
// spectrum, so these runs show the parameter log and the chosen road.
TEST(OptionsE2E, ParameterLogAndRoad) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> logged;  // source, som, fits, out, m1, m2
    const char* normalization;
  };
  const Case kCases[] = {
      {"no arguments: the defaults",
       {},
       {"allSpectra.bin", "sofmnet.bin", "tarvex.fit", "FITSfilesNUMBASrgb.txt",
        "", ""},
       "Normalization is off.\n"},
      {"long names",
       {"--sourcedumpfile", "a.bin", "--somdumpfile", "b.bin", "--fitsfile",
        "c.csv", "--outfile", "d.txt", "--normalize", "1"},
       {"a.bin", "b.bin", "c.csv", "d.txt", "", ""},
       "Normalize by maximum amplitude.\n"},
      {"-n 2 has no line of its own; a per-cent sign is logged unchanged",
       {"-n", "2", "-f", "100%d.csv", "-o", "%s%n.txt"},
       {"allSpectra.bin", "sofmnet.bin", "100%d.csv", "%s%n.txt", "", ""},
       "Normalize by flux.\n"},
      {"a negative normalize value",
       {"-n", "-3"},
       {"allSpectra.bin", "sofmnet.bin", "tarvex.fit", "FITSfilesNUMBASrgb.txt",
        "", ""},
       "Normalize by flux.\n"},
      {"only --m1: the comparison road runs",
       {"--m1", "som1.bin"},
       {"allSpectra.bin", "sofmnet.bin", "tarvex.fit", "FITSfilesNUMBASrgb.txt",
        "som1.bin", ""},
       "Normalization is off.\n"},
      {"only --m2: the comparison road runs",
       {"--m2", "som2.bin"},
       {"allSpectra.bin", "sofmnet.bin", "tarvex.fit", "FITSfilesNUMBASrgb.txt",
        "", "som2.bin"},
       "Normalization is off.\n"},
      {"words after -- are ignored",
       {"-s", "x.bin", "--", "-s", "y.bin"},
       {"x.bin", "sofmnet.bin", "tarvex.fit", "FITSfilesNUMBASrgb.txt", "", ""},
       "Normalization is off.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CaseDir dir;
    const RunResult run = dir.Run(c.args);
    Expected e;
    AddWelcome(e);
    AddParameters(e, c.logged[0], c.logged[1], c.logged[2], c.logged[3],
                  c.logged[4], c.logged[5]);
    e.Log(c.normalization).Log(kLoadError);
    ExpectRun(dir, run, 1, e);
    EXPECT_EQ(dir.Files(), std::set<std::string>{"tarvex_log.txt"});
  }
}

// A bad command line logs the parser's error and ends the run: no
// parameter log, no road, exit status 1.
TEST(OptionsE2E, CommandLineErrorsEndTheRun) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case kCases[] = {
      {{"-s", "mine.bin", "bogus"},
       "error: Couldn't find match for argument for argument Argument: "
       "bogus\n"},
      {{"-s"},
       "error: Missing a value for this argument! for argument Argument: -s "
       "(--sourcedumpfile)\n"},
      {{"--m1"},
       "error: Missing a value for this argument! for argument Argument: "
       "(--m1)\n"},
      {{"-n", "1", "-n", "2"},
       "error: Argument already set! for argument Argument: -n "
       "(--normalize)\n"},
      {{"-n", "x"},
       "error: Couldn't read argument value from string 'x' for argument "
       "Argument: -n (--normalize)\n"},
      {{"-n", "1.5"},
       "error: Couldn't read argument value from string '1.5' for argument "
       "Argument: -n (--normalize)\n"},
      {{"-n", "99999999999"},
       "error: Couldn't read argument value from string '99999999999' for "
       "argument Argument: -n (--normalize)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    CaseDir dir;
    const RunResult run = dir.Run(c.args);
    Expected e;
    AddWelcome(e).Log(c.error);
    ExpectRun(dir, run, 1, e);
    EXPECT_EQ(dir.Files(), std::set<std::string>{"tarvex_log.txt"});
  }
}

// Help and version print on standard output only, end with 0, and leave
// the banner and the description line alone in the log.
TEST(OptionsE2E, HelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case kCases[] = {
      {{"-h"}, kUsage},
      {{"--help"}, kUsage},
      {{"-s", "x.bin", "--help"}, kUsage},
      {{"--version"},
       "\ntarvex  version: Version 0.18, Revision 227, Build date 2011/11/09 "
       "01:15:13\n\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.back());
    CaseDir dir;
    const RunResult run = dir.Run(c.args);
    Expected e;
    AddWelcome(e);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(NormalizeTimes(run.err), e.console());
    EXPECT_EQ(NormalizeTimes(dir.Read("tarvex_log.txt")), e.log());
    EXPECT_EQ(dir.Files(), std::set<std::string>{"tarvex_log.txt"});
  }
}

// An earlier program log is emptied: the file holds this run only.
TEST(OptionsE2E, EarlierProgramLogIsEmptied) {
  CaseDir dir;
  dir.Write("tarvex_log.txt", "an earlier run\nwith two lines\n");
  const RunResult run = dir.Run({"--version"});
  Expected e;
  AddWelcome(e);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(NormalizeTimes(dir.Read("tarvex_log.txt")), e.log());
}

}  // namespace
}  // namespace tarvex_test
