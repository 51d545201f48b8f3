/*
 * Tests Spectrum::LoadFromFITS by writing small FITS images with CFITSIO into a temporary
 * directory and checking the record that loads from them. FitsImage holds an image's shape, pixels
 * and header keys; MakeImage fills a flux row whose eight-sample means are exact, and WriteFits
 * writes the image to disk. The fixture's Load writes, clears CFITSIO's message stack, loads, and
 * checks that no file descriptor is left open and that a failed load leaves no message. Expected
 * bins come from ExpectedBins over FluxRow, after each test applies by hand the repairs it expects
 * the reader to make.
 */
#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/spectrum.h"
#include "gtest/gtest.h"
#include "tests/import/temp_dir.h"

namespace {

// As a mask value NaN marks a sample bad; as the flux of a good sample that falls in a bin, it
// makes the load fail.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Mask values as the image stores them, in floating point.
constexpr float kGoodBit30 = 1073741824.0f;  // bit 30 alone: good
constexpr float kBadBit31 = -2147483648.0f;  // bit 31 alone, read as INT_MIN
// -2^30 as a 32-bit two's-complement integer has bits 30 and 31 both set, so the sample is bad
// even though bit 30 is set.
constexpr float kBadBits30And31 = -1073741824.0f;

using KeyValue = std::variant<long, double, std::string>;

// An image to be written with CFITSIO: row 1 flux, row 4 mask.
struct FitsImage {
  // Acceptance shows that only FLOAT_IMG (BITPIX -32) is read; tests set other values to check
  // that they are refused.
  int bitpix = FLOAT_IMG;
  std::vector<long> axes;
  std::vector<float> pixels;  // all rows, NAXIS1 values per row
  // These defaults give a record the reader accepts, with the packed id 75094095638298624 and type
  // 1 << 2 = 4. Tests erase or overwrite entries to probe each rule.
  std::map<std::string, KeyValue> keys = {{"MJD", 51630L},
                                          {"PLATEID", 266L},
                                          {"FIBERID", 637L},
                                          {"Z", 0.12},
                                          {"SPEC_CLN", 2L}};
  bool in_extension = false;  // behind an empty primary array

  float& Flux(std::size_t i) { return pixels[i]; }
  // Row 4 starts at index 3 * NAXIS1, so this needs axes set and at least four rows of pixels.
  float& Mask(std::size_t i) { return pixels[3 * axes[0] + i]; }
};

// Flux 1 + 0.25 * (i % 13) and mask 0: every mean of these is exact.
FitsImage MakeImage(long row_length, long rows = 4) {
  FitsImage image;
  image.axes = {row_length, rows};
  // Every row starts at zero, so each mask is 0 (good) until a test sets it.
  image.pixels.assign(static_cast<std::size_t>(row_length * rows), 0.0f);
  for (long i = 0; i < row_length; ++i)
    image.pixels[i] = 1.0f + 0.25f * (i % 13);
  return image;
}

// The bins DownsamplePairwise must give for `flux`: means of eight.
std::vector<float> ExpectedBins(const std::vector<float>& flux) {
  std::vector<float> bins(Spectrum::kNumBins, 0.0f);
  // Stops at kNumBins or at the last whole group of eight. With 3900 samples, bins 0..486 are
  // filled and samples 3896..3899 fall in no bin; bins left unfilled stay 0.
  for (std::size_t k = 0; k < bins.size() && 8 * k + 8 <= flux.size(); ++k) {
    double sum = 0.0;
    for (std::size_t i = 8 * k; i < 8 * k + 8; ++i) sum += flux[i];
    bins[k] = static_cast<float>(sum / 8);
  }
  return bins;
}

// The flux row of `image`, at most 3900 samples.
std::vector<float> FluxRow(FitsImage& image) {
  // Longer rows are cut, so NAXIS1 5000 expects the same bins as 3900.
  const std::size_t n =
      std::min<std::size_t>(image.axes[0], Spectrum::kMaxSamples);
  return std::vector<float>(image.pixels.begin(), image.pixels.begin() + n);
}

void WriteFits(const std::string& path, const FitsImage& image) {
  int status = 0;
  fitsfile* file = nullptr;
  const std::string create_name = "!" + path;  // '!' overwrites
  fits_create_file(&file, create_name.c_str(), &status);
  // A zero-axis primary array written first makes the image the first extension, so a plain path
  // finds no data.
  if (image.in_extension) fits_create_img(file, FLOAT_IMG, 0, nullptr, &status);
  // Copies are taken because CFITSIO takes non-const pointers for axes, key values and pixels.
  std::vector<long> axes = image.axes;
  fits_create_img(file, image.bitpix, static_cast<int>(axes.size()),
                  axes.data(), &status);
  for (const auto& [name, value] : image.keys) {
    KeyValue copy = value;
    if (auto* l = std::get_if<long>(&copy)) {
      fits_update_key(file, TLONG, name.c_str(), l, nullptr, &status);
    } else if (auto* d = std::get_if<double>(&copy)) {
      fits_update_key(file, TDOUBLE, name.c_str(), d, nullptr, &status);
    } else {
      fits_update_key(file, TSTRING, name.c_str(),
                      std::get<std::string>(copy).data(), nullptr, &status);
    }
  }
  // FITS pixel coordinates start at 1, so writing from (1, 1, ...) covers the whole image in one
  // call.
  std::vector<long> first(axes.size(), 1);
  std::vector<float> pixels = image.pixels;
  if (!pixels.empty()) {
    fits_write_pix(file, TFLOAT, first.data(),
                   static_cast<LONGLONG>(pixels.size()), pixels.data(),
                   &status);
  }
  // CFITSIO calls return at once when status is already nonzero, so a single check after closing
  // catches a failure at any step.
  fits_close_file(file, &status);
  ASSERT_EQ(status, 0) << path;
}

// Counts this process's open descriptors through the Linux /proc/self/fd listing. The iterator's
// own descriptor is included in both counts, so a before and after pair still compares fairly.
std::size_t OpenFileCount() {
  std::size_t count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

class FitsReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_Dir.path().empty()); }

  // Writes `image` and loads `path_suffix` appended to its path into a
  // cleared record. Checks that the load leaves no file open and, when it
  // fails, no CFITSIO message behind.
  bool Load(const FitsImage& image, Spectrum& spectrum,
            const std::string& name = "spectrum.fits",
            const std::string& path_suffix = "") {
    const std::string path = m_Dir.File(name);
    WriteFits(path, image);
    // Clearing first means any message found after a failed load came from this load.
    fits_clear_errmsg();
    // Counted after WriteFits has closed its file, so only descriptors left by the load change the
    // count.
    const std::size_t open_before = OpenFileCount();
    const bool ok = spectrum.LoadFromFITS(path + path_suffix);
    EXPECT_EQ(OpenFileCount(), open_before) << name << path_suffix;
    char message[FLEN_ERRMSG];
    if (!ok) {
      // fits_read_errmsg returns 0 when the message stack is empty; otherwise the message it pops
      // is printed.
      EXPECT_EQ(fits_read_errmsg(message), 0) << message;
    }
    return ok;
  }

  TempDir m_Dir;
};

TEST_F(FitsReaderTest, ReadsSpectrum) {
  FitsImage image = MakeImage(3900);
  Spectrum spectrum;
  spectrum.m_Index = 17;  // not the reader's to change
  spectrum.m_Flux = 3.0f;
  ASSERT_TRUE(Load(image, spectrum));
  const std::vector<float> bins = ExpectedBins(FluxRow(image));
  for (std::size_t k = 0; k < Spectrum::kNumBins; ++k) {
    ASSERT_EQ(spectrum.m_Values[k], bins[k]) << "bin " << k;
  }
  // 266 << 48 + 51630 << 32 + 637 << 22 = 75094095638298624, using the packing checked in
  // PackedIdentifier.
  EXPECT_EQ(spectrum.m_Id, 75094095638298624u);
  EXPECT_EQ(spectrum.m_Type, 4);
  EXPECT_EQ(spectrum.m_Z, 0.12);
  // 3900 / 8 = 487 whole eight-sample bins.
  EXPECT_EQ(spectrum.m_SamplesRead, 487);
  EXPECT_EQ(spectrum.m_Min, *std::min_element(bins.begin(), bins.end()));
  EXPECT_EQ(spectrum.m_Max, *std::max_element(bins.begin(), bins.end()));
  EXPECT_EQ(spectrum.m_BadPixelFlag, 0);
  EXPECT_EQ(spectrum.m_Index, 17);
  EXPECT_EQ(spectrum.m_Flux, 3.0f);
}

// The image's shape and keywords decide whether it is read.
TEST_F(FitsReaderTest, Acceptance) {
  struct Case {
    const char* name;
    int bitpix;
    std::vector<long> axes;
    const char* missing_key;  // nullptr: all five present
    bool text_mjd;            // MJD written as a string
    bool ok;
    std::int16_t samples_read;  // -1: not looked at
  };
  // samples_read is NAXIS1 / 8, capped at 3900 / 8 = 487. 1952 / 8 = 244 is the fewest accepted,
  // while 1951 gives 243 and is refused. Fewer than four rows leave no mask row; a fifth row is
  // ignored. Any BITPIX but -32, a missing key, or a text MJD is refused.
  const Case kCases[] = {
      {"NAXIS1 2", FLOAT_IMG, {2, 4}, nullptr, false, false, 0},
      {"NAXIS1 3", FLOAT_IMG, {3, 4}, nullptr, false, false, 0},
      {"NAXIS1 486", FLOAT_IMG, {486, 4}, nullptr, false, false, 60},
      {"NAXIS1 1951", FLOAT_IMG, {1951, 4}, nullptr, false, false, 243},
      {"NAXIS1 1952", FLOAT_IMG, {1952, 4}, nullptr, false, true, 244},
      {"NAXIS1 3900", FLOAT_IMG, {3900, 4}, nullptr, false, true, 487},
      {"NAXIS1 5000", FLOAT_IMG, {5000, 4}, nullptr, false, true, 487},
      {"five rows", FLOAT_IMG, {3900, 5}, nullptr, false, true, 487},
      {"three rows", FLOAT_IMG, {3900, 3}, nullptr, false, false, 0},
      {"one axis", FLOAT_IMG, {3900}, nullptr, false, false, 0},
      {"three axes", FLOAT_IMG, {3900, 4, 1}, nullptr, false, false, 0},
      {"BITPIX -64", DOUBLE_IMG, {3900, 4}, nullptr, false, false, 0},
      {"BITPIX 32", LONG_IMG, {3900, 4}, nullptr, false, false, 0},
      {"BITPIX 16", SHORT_IMG, {3900, 4}, nullptr, false, false, 0},
      {"no MJD", FLOAT_IMG, {3900, 4}, "MJD", false, false, 0},
      {"no PLATEID", FLOAT_IMG, {3900, 4}, "PLATEID", false, false, 0},
      {"no FIBERID", FLOAT_IMG, {3900, 4}, "FIBERID", false, false, 0},
      {"no Z", FLOAT_IMG, {3900, 4}, "Z", false, false, 0},
      {"no SPEC_CLN", FLOAT_IMG, {3900, 4}, "SPEC_CLN", false, false, 0},
      {"MJD not a number", FLOAT_IMG, {3900, 4}, nullptr, true, false, 0},
  };
  for (const Case& c : kCases) {
    // A single axis gets one row of pixels, so the pixel count still matches the product of the
    // axes; Mask is never called in this loop.
    FitsImage image = MakeImage(c.axes[0], c.axes.size() > 1 ? c.axes[1] : 1);
    image.bitpix = c.bitpix;
    image.axes = c.axes;
    if (c.missing_key != nullptr) image.keys.erase(c.missing_key);
    if (c.text_mjd) image.keys["MJD"] = std::string("abc");
    Spectrum spectrum;
    EXPECT_EQ(Load(image, spectrum), c.ok) << c.name;
    EXPECT_EQ(spectrum.m_SamplesRead, c.samples_read) << c.name;
    // Bins are checked whenever the row is at least 487 long and some samples were counted,
    // refused loads included, as with NAXIS1 1951.
    if (c.axes[0] >= 487 && c.samples_read > 0) {
      const std::vector<float> bins = ExpectedBins(FluxRow(image));
      for (std::size_t k = 0; k < Spectrum::kNumBins; ++k) {
        ASSERT_EQ(spectrum.m_Values[k], bins[k]) << c.name << " bin " << k;
      }
    } else {
      // Unread, or below 487 samples: no bin is written.
      EXPECT_EQ(spectrum.m_Values[0], 0.0f) << c.name;
    }
  }
}

TEST_F(FitsReaderTest, UnreadablePaths) {
  Spectrum spectrum;
  // A missing file and a text file that is not FITS must both fail without leaving a CFITSIO
  // message.
  EXPECT_FALSE(spectrum.LoadFromFITS(m_Dir.File("missing.fits")));
  const std::string text_path = m_Dir.File("spectrum.csv");
  ASSERT_TRUE(WriteBytes(text_path, "123 51630 266 637 2 0.12\n1 2 3\n"));
  EXPECT_FALSE(spectrum.LoadFromFITS(text_path));
  char message[FLEN_ERRMSG];
  EXPECT_EQ(fits_read_errmsg(message), 0) << message;
}

// The path goes to CFITSIO unchanged, so its file-name syntax applies.
TEST_F(FitsReaderTest, CompressedFileAndSelectedExtension) {
  FitsImage image = MakeImage(3900);
  const std::vector<float> bins = ExpectedBins(FluxRow(image));

  Spectrum compressed;
  // A name ending in .gz makes CFITSIO write the file gzip-compressed, and the reader must open it
  // as well.
  ASSERT_TRUE(Load(image, compressed, "spectrum.fits.gz"));
  EXPECT_EQ(compressed.m_Values[100], bins[100]);
  EXPECT_EQ(compressed.m_Id, 75094095638298624u);

  image.in_extension = true;
  Spectrum primary;
  // Without a suffix, CFITSIO opens the primary array, whose NAXIS is 0.
  EXPECT_FALSE(Load(image, primary, "ext.fits"));  // the empty primary array
  Spectrum extension;
  // The "[1]" suffix makes CFITSIO move to the first extension before the reader sees the file.
  ASSERT_TRUE(Load(image, extension, "ext.fits", "[1]"));
  EXPECT_EQ(extension.m_Values[100], bins[100]);
  EXPECT_EQ(extension.m_Z, 0.12);
}

TEST_F(FitsReaderTest, ClassBit) {
  struct Case {
    long spec_cln;
    std::int32_t type;
  };
  // The type is 1 << (SPEC_CLN mod 32): 35 gives 1 << 3 = 8, 32 gives 1, and -1 lands on bit 31,
  // which is INT_MIN.
  const Case kCases[] = {{0, 1},
                         {3, 8},
                         {30, 1 << 30},
                         {31, std::numeric_limits<std::int32_t>::min()},
                         {32, 1},
                         {35, 8},
                         {-1, std::numeric_limits<std::int32_t>::min()}};
  for (const Case& c : kCases) {
    FitsImage image = MakeImage(1952);
    image.keys["SPEC_CLN"] = c.spec_cln;
    Spectrum spectrum;
    EXPECT_TRUE(Load(image, spectrum)) << c.spec_cln;
    EXPECT_EQ(spectrum.m_Type, c.type) << c.spec_cln;
  }
}

TEST_F(FitsReaderTest, PackedIdentifier) {
  struct Case {
    long plate, mjd, fiber;
    std::uint64_t id;
  };
  // The id is plate << 48, plus the low 16 bits of MJD << 32, plus the low 10 bits of FIBERID <<
  // 22. Plate 70000 keeps 70000 - 65536 = 4464; 65543 and 1029 keep 7 and 5; all -1 fill bits
  // 22..63.
  const Case kCases[] = {
      {1, 2, 3, (1ull << 48) + (2ull << 32) + (3ull << 22)},
      {266, 51630, 637, 75094095638298624u},
      {70000, 0, 0, 4464ull << 48},
      {0, 65536 + 7, 1024 + 5, (7ull << 32) + (5ull << 22)},
      {-1, -1, -1, ~((1ull << 22) - 1)},
      {0, 0, 0, 0},  // the empty record's mark, not refused
  };
  for (const Case& c : kCases) {
    // 1952 samples is the shortest row that is accepted.
    FitsImage image = MakeImage(1952);
    image.keys["PLATEID"] = c.plate;
    image.keys["MJD"] = c.mjd;
    image.keys["FIBERID"] = c.fiber;
    Spectrum spectrum;
    EXPECT_TRUE(Load(image, spectrum))
        << c.plate << " " << c.mjd << " " << c.fiber;
    EXPECT_EQ(spectrum.m_Id, c.id) << c.plate << " " << c.mjd << " " << c.fiber;
  }
}

// Bad samples (any mask bit but 30) between good neighbours are repaired;
// the flux of sample 10, or of the ends, is 100 so that a repair shows.
TEST_F(FitsReaderTest, Repairs) {
  struct Case {
    const char* name;
    long row_length;
    std::vector<std::pair<std::size_t, float>> masks;  // sample, mask value
    std::vector<std::pair<std::size_t, std::size_t>> copies;  // to, from
    bool mean_of_9_and_11;
  };
  // In "run of two" neither sample has two good neighbours, so both stay 100. A bad first sample
  // takes sample 1's flux, and a bad last one takes the flux before it. Two bad samples at an end
  // are left as they are.
  const Case kCases[] = {
      {"interior", 3900, {{10, 1.0f}}, {}, true},
      {"bit 30 is good", 3900, {{10, kGoodBit30}}, {}, false},
      {"bit 31 is bad", 3900, {{10, kBadBit31}}, {}, true},
      {"bits 30 and 31", 3900, {{10, kBadBits30And31}}, {}, true},
      {"NaN is bad", 3900, {{10, kNaN}}, {}, true},
      {"infinity is bad",
       3900,
       {{10, std::numeric_limits<float>::infinity()}},
       {},
       true},
      {"run of two", 3900, {{10, 1.0f}, {11, 1.0f}}, {}, false},
      {"first", 1952, {{0, 1.0f}}, {{0, 1}}, false},
      {"first two", 1952, {{0, 1.0f}, {1, 1.0f}}, {}, false},
      {"last", 1952, {{1951, 2.0f}}, {{1951, 1950}}, false},
      {"last two", 1952, {{1950, 2.0f}, {1951, 2.0f}}, {}, false},
  };
  for (const Case& c : kCases) {
    FitsImage image = MakeImage(c.row_length);
    // Flux 100 at sample 10 and at both ends makes any change, or any wrong neighbour, show up in
    // the bins.
    image.Flux(10) = 100.0f;
    image.Flux(0) = 100.0f;
    image.Flux(c.row_length - 1) = 100.0f;
    for (const auto& [sample, mask] : c.masks) {
      image.Mask(sample) = mask;
      image.Flux(sample) = 100.0f;
    }
    std::vector<float> flux = FluxRow(image);
    for (const auto& [to, from] : c.copies) flux[to] = flux[from];
    // The repair expected inside the row: the mean of the two good neighbours.
    if (c.mean_of_9_and_11) flux[10] = (flux[9] + flux[11]) * 0.5f;
    const std::vector<float> bins = ExpectedBins(flux);

    Spectrum spectrum;
    EXPECT_TRUE(Load(image, spectrum)) << c.name;
    for (std::size_t k = 0; k < Spectrum::kNumBins; ++k) {
      ASSERT_EQ(spectrum.m_Values[k], bins[k]) << c.name << " bin " << k;
    }
  }
}

// More than count / 20 bad samples set the flag, repaired ones included.
TEST_F(FitsReaderTest, BadPixelFlag) {
  // 3900 / 20 = 195, so 195 bad samples leave the flag clear and 196 set it. Bad samples at even
  // positions 2..392 each have good neighbours and are repaired, yet they still count.
  for (std::size_t bad : {std::size_t{195}, std::size_t{196}}) {
    FitsImage image = MakeImage(3900);
    for (std::size_t i = 0; i < bad; ++i) image.Mask(2 + 2 * i) = 1.0f;
    Spectrum spectrum;
    EXPECT_TRUE(Load(image, spectrum)) << bad;
    EXPECT_EQ(spectrum.m_BadPixelFlag, bad == 196 ? 1 : 0) << bad;
  }
}

TEST_F(FitsReaderTest, NaNFlux) {
  struct Case {
    const char* name;
    std::size_t sample;
    bool bad;
    bool ok;
  };
  // A repaired sample's flux is replaced by the mean of its neighbours, so its NaN is gone. 3900
  // samples fill bins only up to sample 3895, so sample 3897 enters no bin.
  const Case kCases[] = {{"on a good sample", 100, false, false},
                         {"on a repaired sample", 100, true, true},
                         {"on a sample in no bin", 3897, false, true}};
  for (const Case& c : kCases) {
    FitsImage image = MakeImage(3900);
    image.Flux(c.sample) = kNaN;
    if (c.bad) image.Mask(c.sample) = 1.0f;
    Spectrum spectrum;
    EXPECT_EQ(Load(image, spectrum), c.ok) << c.name;
  }
}

// A long Z value goes to CFITSIO as it stands: its conversion to double
// quotes at most 30 characters of a value it fails on, which its message
// buffer holds. Numbers load as CFITSIO converts them ('D' as 'E', a quoted
// number as the number); anything else, and numbers beyond a double, fail.
TEST_F(FitsReaderTest, LongRedshiftValues) {
  struct Case {
    std::string value;  // as it stands on the card
    bool ok;
    double z;
  };
  const Case kCases[] = {
      {"1.2000000000000000000000000000000000E-01", true, 0.12},
      {"1.2000000000000000000000000000000000D-01", true, 0.12},
      {"0.12000000000000000000000000000000000000000000000000000000000000001",
       true, 0.12},
      {"00000000000000000000000000000000000000000000000000000000000000000.5",
       true, 0.5},
      {"-0.000000000000000000000000000000000000000000000000000000000000000012",
       true, -1.2e-65},
      {"9999999999999999999999999999999999999999999999999999999999999999999",
       true, 1e67},
      {"'0.1200000000000000000000000000000000'", true, 0.12},
      {std::string(70, 'k'), false, 0},
      {"1." + std::string(28, '0') + "E+3:", false, 0},
      {"1.0000000000000000000000000000000000E+400", false, 0},
      {"1.0000000000000000000000000000000000E-400", false, 0},
      {"0.12000000000000000000000000000000000000000000000000000000000000000.5",
       false, 0},
      {"'" + std::string(68, 'k') + "'", false, 0},
      {"(0.12000000000000000000000000000, 0.1200000000000000000000000000)",
       false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    const std::string path = m_Dir.File("z.fits");
    WriteFits(path, MakeImage(1952));
    int status = 0;
    fitsfile* file = nullptr;
    // READWRITE is needed to rewrite the Z card in place.
    fits_open_file(&file, path.c_str(), READWRITE, &status);
    // A writable array, because fits_update_card takes a non-const keyword pointer.
    char keyword[] = "Z";
    // The raw card text puts the value on disk exactly as written, including the D exponents,
    // quotes and over-long numbers that the cases need.
    std::string card = "Z       = " + c.value;
    fits_update_card(file, keyword, card.data(), &status);
    fits_close_file(file, &status);
    ASSERT_EQ(status, 0);

    Spectrum spectrum;
    const bool ok = spectrum.LoadFromFITS(path);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      // m_Z is compared exactly: 67 nines must convert to the double nearest 1e67.
      EXPECT_EQ(spectrum.m_Z, c.z);
    }
    char message[FLEN_ERRMSG];
    EXPECT_EQ(fits_read_errmsg(message), 0) << message;
  }
}

}  // namespace

// A section of a whole axis is sized by CFITSIO from the header's NAXISn,
// and lengths whose byte count wraps make it copy into too small a buffer:
// such an image is refused before CFITSIO copies anything. Sections of a
// sound image still load.
TEST_F(FitsReaderTest, SectionsOfImagesTooLargeToCopyAreRefused) {
  // Builds a file from a header alone. Each card is padded to 80 characters and the header to one
  // 2880-byte block, followed by 20 zero-filled blocks, far less data than the header declares.
  const auto header = [](const std::vector<std::string>& cards) {
    std::string bytes;
    for (const std::string& text : cards) {
      std::string card = text;
      card.resize(80, ' ');
      bytes += card;
    }
    bytes.resize(2880, ' ');
    return bytes + std::string(20 * 2880, '\0');
  };
  // The byte counts are 2^62 × 4 = 2^64, 2^61 × 8 = 2^64 and 2^32 × 2^30 × 4 = 2^64, and each
  // wraps to 0 in 64 bits.
  const struct {
    const char* label;
    std::vector<std::string> cards;
  } kHuge[] = {
      {"4-byte pixels, NAXIS1 2^62",
       {"SIMPLE  =                    T", "BITPIX  =                  -32",
        "NAXIS   =                    1", "NAXIS1  =  4611686018427387904",
        "END"}},
      {"8-byte pixels, NAXIS1 2^61",
       {"SIMPLE  =                    T", "BITPIX  =                  -64",
        "NAXIS   =                    1", "NAXIS1  =  2305843009213693952",
        "END"}},
      {"two axes whose product wraps",
       {"SIMPLE  =                    T", "BITPIX  =                  -32",
        "NAXIS   =                    2", "NAXIS1  =           4294967296",
        "NAXIS2  =           1073741824", "END"}},
  };
  for (const auto& c : kHuge) {
    const std::string path = m_Dir.File("huge.fit");
    ASSERT_TRUE(WriteBytes(path, header(c.cards))) << c.label;
    // Every one of these section suffixes must be refused for each oversized header, with no
    // CFITSIO message left behind.
    for (const char* section : {"[*]", "[-*]", "[0][*]", "[1:2]"}) {
      Spectrum spectrum;
      spectrum.Clear();
      fits_clear_errmsg();
      EXPECT_FALSE(spectrum.LoadFromFITS(path + section))
          << c.label << " " << section;
      char message[FLEN_ERRMSG];
      EXPECT_EQ(fits_read_errmsg(message), 0) << message;
    }
  }

  FitsImage image = MakeImage(3900);
  const std::vector<float> bins = ExpectedBins(FluxRow(image));
  // Sections of a sound 3900 × 4 image: the whole image, an explicit full range, and HDU 0 with
  // its first axis reversed.
  for (const char* section : {"[*,*]", "[1:3900,1:4]", "[0][-*,*]"}) {
    Spectrum spectrum;
    ASSERT_TRUE(Load(image, spectrum, "spectrum.fits", section)) << section;
    if (std::string(section) == "[0][-*,*]") continue;  // the flux reversed
    EXPECT_EQ(spectrum.m_Values[100], bins[100]) << section;
  }
}
