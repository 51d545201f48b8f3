// End-to-end runs of tarvex on FITS spectra whose header holds the
// identifying keywords twice, which once made it abort in CFITSIO: the
// header of the crash report and the three files found from outside. Each
// run ends in one clear way: read from the first cards, or refused.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/spectrum.h"
#include "tests/app/e2e_support.h"
#include "tests/fuzz_regressions/fits_cards.h"

namespace tarvex_test {
namespace {

constexpr int kBins = static_cast<int>(Spectrum::kNumBins);

// A source record of `value` in every bin.
Spectrum Flat(float value) {
  Spectrum s = Record();
  for (int j = 0; j < kBins; ++j) s.m_Values[j] = value;
  return s;
}

TEST(FitsDuplicatedKeywordsE2E, EndsInOneClearWay) {
  struct Case {
    std::string name;
    std::string input;  // the bytes of input.fit
    int exit_status;
    std::string console;  // after the normalisation line
    std::string log;
    std::string out;  // out.txt afterwards
    std::set<std::string> files;
  };
  const std::set<std::string> kRefusedFiles = {
      "input.fit", "map.bin", "out.txt", "src.bin", "tarvex_log.txt"};
  const std::string kRefused =
      "T> Error: Could not load spectrum from FITS/CSV.\n";
  // The input's bins are 1 up to bin 249 and 0 beyond (2000 samples of 1).
  // Against source 0 (all 0) the band errors are 162, 88 and 0; against
  // source 1 (all 1) 0, 74 and 162; all are scaled by 162 and written
  // band 3 first.
  const std::string kCompared =
      "T> Starting compare.\n"
      "T> MaxBand1 162    MaxBand2 88    MaxBand3 162\nT> Success.\n";
  std::vector<Case> cases = {
      {"the reported header: SPEC_CLN twice, the second long",
       fits_cards::SpectrumFile(fits_cards::TwiceWithLongSecondSpecCln()),
       0,
       "disk.read\ndisk.read\n" + kCompared,
       kCompared,
       "0,0.54321,1\n1,0.45679,0\n0,0.54321,1\n1,0.45679,0\n",
       {"input.fit", "map.bin", "map.bin.log", "out.txt", "src.bin",
        "src.bin.log", "tarvex_log.txt"}},
  };
  for (int number = 1; number <= 3; ++number) {
    std::ifstream in(fits_cards::FindingPath(number), std::ios::binary);
    ASSERT_TRUE(in.good()) << fits_cards::FindingPath(number);
    const std::string bytes((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
    cases.push_back({"found file " + std::to_string(number), bytes, 1, kRefused,
                     kRefused, "earlier\n", kRefusedFiles});
  }
  {
    // The same header with the two SPEC_CLN cards swapped: the long one
    // comes first and decides.
    std::vector<std::string> cards = fits_cards::TwiceWithLongSecondSpecCln();
    std::swap(cards[4], cards.back());
    cases.push_back({"SPEC_CLN twice, the first long",
                     fits_cards::SpectrumFile(cards), 1, kRefused, kRefused,
                     "earlier\n", kRefusedFiles});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseDir dir;
    dir.Write("input.fit", c.input);
    WriteDump(dir.Path("map.bin"), Cells({0, 1, 0, 1}));
    WriteDump(dir.Path("src.bin"), {Flat(0.0f), Flat(1.0f)});
    dir.Write("out.txt", "earlier\n");

    const RunResult run = dir.Run({"-f", "input.fit", "-m", "map.bin", "-s",
                                   "src.bin", "-o", "out.txt", "-n", "0"});

    Expected e;
    AddWelcome(e);
    AddParameters(e, "src.bin", "map.bin", "input.fit", "out.txt", "", "");
    e.Log("Normalization is off.\n").Append(c.console, c.log);
    ExpectRun(dir, run, c.exit_status, e);
    EXPECT_EQ(dir.Read("out.txt"), c.out);
    EXPECT_EQ(dir.Files(), c.files);
  }
}

}  // namespace
}  // namespace tarvex_test
