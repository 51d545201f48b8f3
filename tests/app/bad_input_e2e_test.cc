// End-to-end runs of tarvex on bad input: broken dump files, FITS and text
// spectra that the readers refuse or accept, and the output files that a
// refused run must leave as they were.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/spectrum.h"
#include "tests/app/e2e_support.h"

namespace tarvex_test {
namespace {

// The bin count as an int, so the loop in Bands compares two ints.
constexpr int kBins = static_cast<int>(Spectrum::kNumBins);
const char kEarlier[] = "earlier\n";
// Holds the same numbers that WriteFits writes into its keywords: 51630, 266, 637, 2 and 0.12.
const char kCsvHeader[] = "0 51630 266 637 2 0.12\n";
const std::string kRefusedInput =
    "T> Error: Could not load spectrum from FITS/CSV.\n";

// Fills three bands of 162 bins each: bins 0 to 161 get band1, 162 to 323 get band2, 324 to 485
// get band3, and every later bin gets 0. So Bands(1, 2, 3) has 162 bins at each of 1, 2 and 3.
Spectrum Bands(float band1, float band2, float band3) {
  Spectrum s = Record();
  for (int j = 0; j < kBins; ++j) {
    s.m_Values[j] = j < 162 ? band1 : j < 324 ? band2 : j < 486 ? band3 : 0;
  }
  return s;
}

enum class Keys {
  kAll,
  kNoSpecCln,
  kMjdWordString,    // MJD = 'fifty'
  kMjdNumberString,  // MJD = '51630', which CFITSIO reads as an int
  kMjdLongWord,      // MJD = kkkk... (40 letters, no quotes)
};

// A FITS image of `rows` rows of `width` zero samples with the reader's
// keywords, written with CFITSIO under `name` (which may carry CFITSIO's
// "!" and "[compress ...]" parts).
void WriteFits(const std::string& name, int bitpix, long width, long rows,
               Keys keys) {
  // A CFITSIO call does nothing once status is nonzero, so the single check at the end catches a
  // failure in any call. std::abort stops a broken fixture from passing as a refused input.
  int status = 0;
  fitsfile* fits = nullptr;
  long axes[2] = {width, rows};
  int mjd = 51630, plate = 266, fiber = 637, spec_cln = 2;
  double z = 0.12;
  fits_create_file(&fits, name.c_str(), &status);
  fits_create_img(fits, bitpix, 2, axes, &status);
  // Both string forms write MJD as a quoted TSTRING. The cases below expect the letters form to be
  // refused and the digit form to be accepted.
  if (keys == Keys::kMjdWordString || keys == Keys::kMjdNumberString) {
    char word[] = "fifty";
    char number[] = "51630";
    fits_write_key(fits, TSTRING, "MJD",
                   keys == Keys::kMjdWordString ? word : number, nullptr,
                   &status);
  } else {
    fits_write_key(fits, TINT, "MJD", &mjd, nullptr, &status);
  }
  // The MJD card already written as an int is replaced here by one whose value is 40 unquoted
  // letters.
  if (keys == Keys::kMjdLongWord) {
    char keyname[] = "MJD";
    std::string card = "MJD     = " + std::string(40, 'k');
    fits_update_card(fits, keyname, card.data(), &status);
  }
  fits_write_key(fits, TINT, "PLATEID", &plate, nullptr, &status);
  fits_write_key(fits, TINT, "FIBERID", &fiber, nullptr, &status);
  fits_write_key(fits, TDOUBLE, "Z", &z, nullptr, &status);
  if (keys != Keys::kNoSpecCln) {
    fits_write_key(fits, TINT, "SPEC_CLN", &spec_cln, nullptr, &status);
  }
  // Every sample is 0. The first pixel is (1, 1) because CFITSIO counts from 1, and width times
  // rows samples fill the whole image in one call.
  std::vector<float> image(static_cast<std::size_t>(width * rows), 0.0f);
  long first[2] = {1, 1};
  fits_write_pix(fits, TFLOAT, first, static_cast<LONGLONG>(image.size()),
                 image.data(), &status);
  fits_close_file(fits, &status);
  if (status != 0) std::abort();
}

// The image of WriteFits with all keywords, whose MJD card then holds
// `value` as it stands.
void WriteFitsWithMjdValue(const std::string& path, const std::string& value) {
  // Writes a 2000 by 4 float image with all keywords. The "!" makes CFITSIO replace any file
  // already at `path`, while the reopen below names the bare path.
  WriteFits("!" + path, FLOAT_IMG, 2000, 4, Keys::kAll);
  int status = 0;
  fitsfile* fits = nullptr;
  fits_open_file(&fits, path.c_str(), READWRITE, &status);
  char keyname[] = "MJD";
  std::string card = "MJD     = " + value;
  // Replaces MJD's card. "MJD" is padded to eight columns and followed by "= ", so `value` sits
  // unquoted where a FITS value starts and a number such as "5.1630000000000000E+04" stays a
  // number.
  fits_update_card(fits, keyname, card.data(), &status);
  fits_close_file(fits, &status);
  if (status != 0) std::abort();
}

// Each word ends with a newline, so Words("1", 7) is seven lines of "1".
std::string Words(const std::string& word, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += word + "\n";
  return text;
}

// One run of the comparison road. Every case starts from input.csv (the
// zero spectrum as text), map.bin (cells holding sources 0, 1, 0, 1),
// src.bin (two sources) and out.txt holding "earlier\n"; `prepare` then
// spoils what the case is about.
struct Case {
  const char* name;
  const char* input;
  std::function<void(const CaseDir&)> prepare;
  // The exit status expected from tarvex.
  int exit_status;
  std::string console;  // after the normalisation line
  std::string log;      // after the normalisation line
  std::string map_log;  // "<missing>": no store log may exist
  std::string src_log;
  std::string out;  // out.txt afterwards
  // The exact set of names the run directory must hold afterwards, because dir.Files() is compared
  // with it by equality.
  std::set<std::string> files;
};

// The colour file of the zero spectrum against the two sources.
const std::string kZeroColours =
    "1,0.444444,0.111111\n0.111111,0,0\n1,0.444444,0.111111\n0.111111,0,0\n";
// The console text of a run that compares the input against both sources. 162, 648 and 1458 equal
// 162 bins times 1, 4 and 9, the squares of the band values of Bands(1, 2, 3).
const std::string kSuccess =
    "disk.read\ndisk.read\nT> Starting compare.\n"
    "T> MaxBand1 162    MaxBand2 648    MaxBand3 1458\nT> Success.\n";
// The same lines as kSuccess without the two disk.read lines, which appear only on the console.
const std::string kSuccessLog =
    "T> Starting compare.\n"
    "T> MaxBand1 162    MaxBand2 648    MaxBand3 1458\nT> Success.\n";

std::vector<Case> Cases() {
  // The files left by a run that wrote both store logs and still refused a dump.
  const std::set<std::string> kAllFiles = {
      "input.csv", "map.bin",     "map.bin.log",   "out.txt",
      "src.bin",   "src.bin.log", "tarvex_log.txt"};
  const std::string kMapRefused =
      "T> Error: Could not load spectra from SOM dump file.\n";
  const std::string kSourceRefused =
      "T> Error: Could not load spectra from source dump file.\n";
  // A refused input exits with 1 and puts the refusal on the console and in the log. Neither store
  // log is written, out.txt keeps "earlier\n", and `input` joins the four files written before
  // each run.
  auto fits_case = [](const char* name, const char* input,
                      std::function<void(const CaseDir&)> prepare) {
    return Case{name,
                input,
                std::move(prepare),
                1,
                kRefusedInput,
                kRefusedInput,
                "<missing>",
                "<missing>",
                kEarlier,
                {"input.csv", input, "map.bin", "out.txt", "src.bin",
                 "tarvex_log.txt"}};
  };
  // Returns a `prepare` that overwrites input.fit with an image of the given pixel type, size and
  // keywords.
  auto fits = [](int bitpix, long width, long rows, Keys keys) {
    return [=](const CaseDir& dir) {
      WriteFits("!" + dir.Path("input.fit"), bitpix, width, rows, keys);
    };
  };
  // A refused text spectrum in bad.csv. The loop still writes input.csv, but -f names bad.csv.
  auto csv_case = [&](const char* name, const std::string& text) {
    return Case{name,
                "bad.csv",
                [text](const CaseDir& dir) { dir.Write("bad.csv", text); },
                1,
                kRefusedInput,
                kRefusedInput,
                "<missing>",
                "<missing>",
                kEarlier,
                {"bad.csv", "input.csv", "map.bin", "out.txt", "src.bin",
                 "tarvex_log.txt"}};
  };
  // Turns a case expected to be refused into one expected to succeed. Both store logs exist but
  // are empty, out.txt receives the colours, and the two logs join the file set. `c` is taken by
  // value, so the case passed in is not altered.
  auto accepted = [&](Case c) {
    c.exit_status = 0;
    c.console = kSuccess;
    c.log = kSuccessLog;
    c.map_log = "";
    c.src_log = "";
    c.out = kZeroColours;
    c.files.insert({"map.bin.log", "src.bin.log"});
    return c;
  };

  auto fits_mjd = [](const char* value) {
    return [value](const CaseDir& dir) {
      WriteFitsWithMjdValue(dir.Path("input.fit"), value);
    };
  };

  // The image goes into extension 1 behind an empty primary array.
  auto compressed = [](const CaseDir& dir) {
    // Asks CFITSIO, through its filename syntax, for Rice compression of a 3900 by 4 image in
    // tiles of 100 by 4.
    WriteFits("!" + dir.Path("input.fit") + "[compress R 100,4]", FLOAT_IMG,
              3900, 4, Keys::kAll);
  };
  // The same files, with `input` given to -f.
  auto named = [](Case c, const char* input) {
    // Changes only the -f argument. The prepared files and the expected set stay those of the
    // wrapped case.
    c.input = input;
    return c;
  };

  // The same case with `name` not among the files left behind.
  auto without = [](Case c, const char* name) {
    // For a case whose input file is never created, such as absent.fit.
    c.files.erase(name);
    return c;
  };

  // In the MJD cases, 000000000000000000000002147483648 is 2147483648, one more than the largest
  // 32-bit int, so that card is refused while the three longer spellings of 51630 are accepted.
  std::vector<Case> cases = {
      {"map of 0 bytes", "input.csv",
       [](const CaseDir& dir) { dir.Write("map.bin", ""); }, 1,
       "T> SpectraVFSMemOnly file not found map.bin\ndisk.read\n" + kMapRefused,
       kMapRefused, "T> SpectraVFSMemOnly file not found map.bin\n", "",
       kEarlier, kAllFiles},
      {"source missing",
       "input.csv",
       [](const CaseDir& dir) { std::filesystem::remove(dir.Path("src.bin")); },
       1,
       "disk.read\nT> SpectraVFSMemOnly file not found src.bin\n" +
           kSourceRefused,
       kSourceRefused,
       "",
       "T> SpectraVFSMemOnly file not found src.bin\n",
       kEarlier,
       {"input.csv", "map.bin", "map.bin.log", "out.txt", "src.bin.log",
        "tarvex_log.txt"}},
      {"map is a folder", "input.csv",
       [](const CaseDir& dir) {
         // Puts a folder under the dump's name, so the path exists but is no file.
         std::filesystem::remove(dir.Path("map.bin"));
         std::filesystem::create_directory(dir.Path("map.bin"));
       },
       1,
       "T> SpectraVFSMemOnly file not found map.bin\ndisk.read\n" + kMapRefused,
       kMapRefused, "T> SpectraVFSMemOnly file not found map.bin\n", "",
       kEarlier, kAllFiles},
      {"map of 4001 bytes", "input.csv",
       [](const CaseDir& dir) { dir.Write("map.bin", std::string(4001, 'm')); },
       1,
       "T> SpectraVFSMemOnly wrong file size 4001\ndisk.read\n" + kMapRefused,
       kMapRefused, "T> SpectraVFSMemOnly wrong file size 4001\n", "", kEarlier,
       kAllFiles},

      without(
          fits_case("input file missing", "absent.fit", [](const CaseDir&) {}),
          "absent.fit"),
      fits_case("FITS BITPIX 16", "input.fit",
                fits(SHORT_IMG, 2000, 4, Keys::kAll)),
      fits_case("FITS 1951 samples a row", "input.fit",
                fits(FLOAT_IMG, 1951, 4, Keys::kAll)),
      fits_case("FITS 3 rows", "input.fit",
                fits(FLOAT_IMG, 2000, 3, Keys::kAll)),
      fits_case("FITS without SPEC_CLN", "input.fit",
                fits(FLOAT_IMG, 2000, 4, Keys::kNoSpecCln)),
      fits_case("FITS MJD as a string of letters", "input.fit",
                fits(FLOAT_IMG, 2000, 4, Keys::kMjdWordString)),
      accepted(fits_case("FITS MJD as a string of digits", "input.fit",
                         fits(FLOAT_IMG, 2000, 4, Keys::kMjdNumberString))),
      fits_case("FITS MJD a 40-letter word", "input.fit",
                fits(FLOAT_IMG, 2000, 4, Keys::kMjdLongWord)),
      // Long numbers are read as CFITSIO reads them, 51630 each.
      accepted(fits_case("FITS MJD 5.1630000000000000E+04", "input.fit",
                         fits_mjd("5.1630000000000000E+04"))),
      accepted(fits_case("FITS MJD 51630.000000000000000", "input.fit",
                         fits_mjd("51630.000000000000000"))),
      accepted(fits_case("FITS MJD 000000000000000051630", "input.fit",
                         fits_mjd("000000000000000051630"))),
      fits_case("FITS MJD a 33-digit number beyond int", "input.fit",
                fits_mjd("000000000000000000000002147483648")),
      fits_case("FITS tile-compressed, no extension named", "input.fit",
                compressed),
      // CFITSIO cannot read the mask row of the quantised image as int.
      named(fits_case("FITS tile-compressed, extension 1 named", "input.fit",
                      compressed),
            "input.fit[1]"),
      fits_case("FITS 6000 random bytes", "input.fit",
                [](const CaseDir& dir) {
                  // A fixed seed makes every run write the same 6000 bytes, and the mask keeps one
                  // byte of each draw.
                  std::mt19937 engine(20111109);
                  std::string bytes(6000, '\0');
                  for (char& b : bytes) b = static_cast<char>(engine() & 0xff);
                  dir.Write("input.fit", bytes);
                }),
      fits_case("FITS cut to 2880 bytes", "input.fit",
                [](const CaseDir& dir) {
                  WriteFits("!" + dir.Path("input.fit"), FLOAT_IMG, 3900, 4,
                            Keys::kAll);
                  // 2880 bytes is one FITS block, far short of the 62400 bytes that the pixel data
                  // of a 3900 by 4 float image alone takes.
                  std::filesystem::resize_file(dir.Path("input.fit"), 2880);
                }),

      csv_case("csv header only", kCsvHeader),
      csv_case("csv of 7 samples", kCsvHeader + Words("1", 7)),
      csv_case("csv samples of 1e13", kCsvHeader + Words("1e13", 3900)),
      accepted(
          csv_case("csv of 600 nan words", kCsvHeader + Words("nan", 600))),
      accepted(csv_case("csv of words only", kCsvHeader + Words("flux", 3900))),
  };
  return cases;
}

// Each case gets a fresh directory and the same four starting files before its own `prepare`, so
// no case sees another's files.
TEST(BadInputE2E, ComparisonRefusesOrAccepts) {
  const Spectrum zero = Record();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    CaseDir dir;
    WriteCsvSpectrum(dir.Path("input.csv"), zero.m_Values);
    WriteDump(dir.Path("map.bin"), Cells({0, 1, 0, 1}));
    WriteDump(dir.Path("src.bin"), {Bands(1, 2, 3), Bands(0, 0, 1)});
    dir.Write("out.txt", kEarlier);
    c.prepare(dir);

    const RunResult run = dir.Run({"-f", c.input, "-m", "map.bin", "-s",
                                   "src.bin", "-o", "out.txt", "-n", "0"});

    // The expected output is built from the welcome, the parameter lines and the normalisation
    // line that -n 0 brings, then the case's own text. This is why Case holds only what follows
    // that line.
    Expected e;
    AddWelcome(e);
    AddParameters(e, "src.bin", "map.bin", c.input, "out.txt", "", "");
    e.Log("Normalization is off.\n").Append(c.console, c.log);
    ExpectRun(dir, run, c.exit_status, e);
    // Store logs are compared after NormalizeTimes. A refused dump's log holds its error and the
    // other dump's log is empty, while a refused input leaves both missing.
    EXPECT_EQ(NormalizeTimes(dir.Read("map.bin.log")), c.map_log);
    EXPECT_EQ(NormalizeTimes(dir.Read("src.bin.log")), c.src_log);
    // out.txt must keep "earlier\n" unless the run succeeded.
    EXPECT_EQ(dir.Read("out.txt"), c.out);
    EXPECT_EQ(dir.Files(), c.files);
  }
}

// Refused vector fields: the two field files written by an earlier run
// keep their content.
TEST(BadInputE2E, RefusedVectorFieldKeepsEarlierFiles) {
  struct VfCase {
    const char* name;
    std::function<void(const CaseDir&)> prepare;  // spoils m1.bin or m2.bin
    std::string console;                          // after "Found map files ..."
    std::string log;
  };
  const std::string kFound =
      "T> Found map files, performing vector field calculation.\n";
  // A refused m1.bin counts as 0 spectra against m2.bin's 4 cells, so the run also reports a count
  // mismatch.
  const std::string kM1Refused =
      "T> Error: Could not load spectra from m1.bin.\n"
      "T> Error: Could not calculate vector field, maps do not have the same "
      "number of spectra. Map1 has 0 spectra, map2 has 4 spectra.\n";
  const VfCase kCases[] = {
      {"map 1 of 0 bytes", [](const CaseDir& dir) { dir.Write("m1.bin", ""); },
       "T> SpectraVFSMemOnly file not found m1.bin\ndisk.read\n" + kM1Refused,
       kM1Refused},
      {"map 1 is a folder",
       [](const CaseDir& dir) {
         std::filesystem::remove(dir.Path("m1.bin"));
         std::filesystem::create_directory(dir.Path("m1.bin"));
       },
       "T> SpectraVFSMemOnly file not found m1.bin\ndisk.read\n" + kM1Refused,
       kM1Refused},
      {"map 1 of 4001 bytes",
       [](const CaseDir& dir) { dir.Write("m1.bin", std::string(4001, 'm')); },
       "T> SpectraVFSMemOnly wrong file size 4001\ndisk.read\n" + kM1Refused,
       kM1Refused},
      {"maps of 4 and 9 cells",
       [](const CaseDir& dir) {
         // Nine cells in m2.bin against four in m1.bin: both maps load, then their counts differ.
         WriteDump(dir.Path("m2.bin"), Cells({0, 1, 2, 3, 4, 5, 6, 7, 8}));
       },
       "disk.read\ndisk.read\n"
       "T> Error: Could not calculate vector field, maps do not have the same "
       "number of spectra. Map1 has 4 spectra, map2 has 9 spectra.\n",
       "T> Error: Could not calculate vector field, maps do not have the same "
       "number of spectra. Map1 has 4 spectra, map2 has 9 spectra.\n"},
  };
  for (const VfCase& c : kCases) {
    SCOPED_TRACE(c.name);
    CaseDir dir;
    // Both maps start with four cells, so only the spoiling in `prepare` makes them fail to load
    // or differ in count.
    WriteDump(dir.Path("m1.bin"), Cells({0, 1, 2, 3}));
    WriteDump(dir.Path("m2.bin"), Cells({3, 1, -1, 0}));
    dir.Write("vf_vectorfield.txt", kEarlier);
    dir.Write("vf_distancefield.txt", kEarlier);
    c.prepare(dir);

    const RunResult run =
        dir.Run({"--m1", "m1.bin", "--m2", "m2.bin", "-o", "vf.txt"});

    Expected e;
    AddWelcome(e);
    // No -s, -m or -f is given, so the expected parameters carry allSpectra.bin, sofmnet.bin and
    // tarvex.fit.
    AddParameters(e, "allSpectra.bin", "sofmnet.bin", "tarvex.fit", "vf.txt",
                  "m1.bin", "m2.bin");
    e.Append(kFound + c.console, kFound + c.log);
    ExpectRun(dir, run, 1, e);
    // Both earlier field files must still read "earlier\n" after the failed run.
    EXPECT_EQ(dir.Read("vf_vectorfield.txt"), kEarlier);
    EXPECT_EQ(dir.Read("vf_distancefield.txt"), kEarlier);
    // Only the two store logs and tarvex_log.txt may be added; neither vf.txt nor any other output
    // may appear.
    EXPECT_EQ(dir.Files(), (std::set<std::string>{
                               "m1.bin", "m1.bin.log", "m2.bin", "m2.bin.log",
                               "tarvex_log.txt", "vf_distancefield.txt",
                               "vf_vectorfield.txt"}));
  }
}

}  // namespace
}  // namespace tarvex_test
