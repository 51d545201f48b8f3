// Found by fuzz/fits_reader_fuzzer: a FITS spectrum image whose MJD,
// PLATEID, FIBERID or SPEC_CLN card holds a value of 29 or more characters
// that is no integer (for example 29 letters) made CFITSIO 4.2 overflow its
// own error-message buffer while converting it (ffc2j), and the C library
// ended the program ("*** buffer overflow detected ***"). The reader must
// refuse such a file like any other unreadable keyword, and still load a
// long value that is a number CFITSIO converts.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "core/spectrum.h"
#include "tests/fits_fixture.h"
#include "tests/temp_dir.h"

namespace {

// A usable spectrum image: 2000 x 4 floats, flux 1 in row 1, mask 0 in
// row 4, and the five keywords.
bool WriteSpectrumImage(const std::string& path) {
  return WriteFitsSpectrum(path, std::vector<float>(2000, 1.0f));
}

// Replaces the whole header card of `keyword` by `keyword = value`.
bool ReplaceCard(const std::string& path, const std::string& keyword,
                 const std::string& value) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in),
                 std::istreambuf_iterator<char>());
  }
  std::string prefix = keyword;
  prefix.resize(8, ' ');
  prefix += "= ";
  std::size_t at = 0;
  while (at < bytes.size() && bytes.compare(at, prefix.size(), prefix) != 0) {
    at += 80;
  }
  if (at >= bytes.size()) return false;
  std::string card = prefix + value;
  card.resize(80, ' ');
  bytes.replace(at, 80, card);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

TEST(FitsLongIntegerKeyword, UnpatchedImageLoads) {
  TempDir dir;
  const std::string path = dir.File("spectrum.fits");
  ASSERT_TRUE(WriteSpectrumImage(path));
  Spectrum spectrum;
  EXPECT_TRUE(spectrum.LoadFromFITS(path));
}

TEST(FitsLongIntegerKeyword, IsRefusedWithoutCrash) {
  struct Case {
    const char* keyword;
    std::string value;
  };
  const Case kCases[] = {
      {"MJD", std::string(29, 'k')},      {"MJD", std::string(70, 'k')},
      {"PLATEID", std::string(40, '1')},  {"FIBERID", std::string(35, '.')},
      {"SPEC_CLN", std::string(29, 'x')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.keyword) + " = " + c.value);
    TempDir dir;
    const std::string path = dir.File("spectrum.fits");
    ASSERT_TRUE(WriteSpectrumImage(path));
    ASSERT_TRUE(ReplaceCard(path, c.keyword, c.value));
    Spectrum spectrum;
    EXPECT_FALSE(spectrum.LoadFromFITS(path));
  }
}

// Short values that are no integer were refused all along; the refusal of
// long ones must not reach ordinary values.
TEST(FitsLongIntegerKeyword, ShortValuesKeepTheirMeaning) {
  struct Case {
    const char* value;
    bool loads;
  };
  const Case kCases[] = {
      {"51630", true},
      {"               51630", true},
      {"kkkkkkkkkkkkkkkkkkkkkkkkkkkk", false},  // 28 letters
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    TempDir dir;
    const std::string path = dir.File("spectrum.fits");
    ASSERT_TRUE(WriteSpectrumImage(path));
    ASSERT_TRUE(ReplaceCard(path, "MJD", c.value));
    Spectrum spectrum;
    EXPECT_EQ(spectrum.LoadFromFITS(path), c.loads);
  }
}

// What CFITSIO's own fits_read_key(TINT) makes of `keyword` in the file at
// `path`; false when it refuses it. REQUIRES: a value that cannot crash it.
bool CfitsioReadsInt(const std::string& path, const char* keyword,
                     int& value) {
  int status = 0;
  fitsfile* file = nullptr;
  fits_open_file(&file, path.c_str(), READONLY, &status);
  fits_read_key(file, TINT, keyword, &value, nullptr, &status);
  int close_status = 0;
  if (file != nullptr) fits_close_file(file, &close_status);
  fits_clear_errmsg();
  return status == 0;
}

// Long values that are numbers load as CFITSIO reads them; long values that
// are no number CFITSIO converts to an int are refused, whether CFITSIO
// would refuse them (out of range) or crash on them (its conversion fails).
TEST(FitsLongIntegerKeyword, LongNumbersLoadAsCfitsioReadsThem) {
  struct Case {
    const char* keyword;
    const char* value;
    int as_read;  // the int CFITSIO reads; 0 when the load must fail
  };
  const Case kCases[] = {
      {"MJD", "5.1630000000000000E+04", 51630},
      {"MJD", "51630.000000000000000", 51630},
      {"MJD", "000000000000000051630", 51630},
      {"MJD", "+00000000000000000000000000000000000051630", 51630},
      {"MJD", "5.16300000000000000000000000000000000D+04", 51630},
      {"MJD", "5.1630000000000000000000000000000e4", 51630},
      {"MJD", "51630.900000000000000000000000000", 51630},  // truncated
      {"MJD", "-0000000000000000000000000000000000001", -1},
      {"MJD", "2147483647.0000000000000000000000", 2147483647},
      {"PLATEID", "00000000000000000000000000000266", 266},
      {"FIBERID", "6.370000000000000000000000000000E2", 637},
      {"SPEC_CLN", "2.9999999999999999999999999999999", 3},  // 3 as a double
      // Numbers that do not fit an int, or do not fit at all.
      {"MJD", "0000000000000000000000000002147483648", 0},
      {"MJD", "-2147483649.0000000000000000000000", 0},
      {"MJD", "99999999999999999999999999999", 0},
      {"MJD", "1.0000000000000000000000000000E+300", 0},
      {"MJD", "1.0000000000000000000000000000E-400", 0},
      // Forms CFITSIO does not read as a number.
      {"MJD", "51630000000000000000000000000e-24", 0},  // 'e' with no '.'
      {"MJD", "5.1630000000000000000000000000d4", 0},
      {"MJD", "5.1630000000000000000000000000E", 0},
      {"MJD", "51630.0000000000000000000000000.0", 0},
      {"MJD", "0x0000000000000000000000000000C9AE", 0},
      {"MJD", "'5.1630000000000000000000000000E4'", 0},  // a string
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.keyword) + " = " + c.value);
    TempDir dir;
    const std::string path = dir.File("spectrum.fits");
    ASSERT_TRUE(WriteSpectrumImage(path));
    ASSERT_TRUE(ReplaceCard(path, c.keyword, c.value));
    Spectrum spectrum;
    spectrum.Clear();
    const bool loads = spectrum.LoadFromFITS(path);
    EXPECT_EQ(loads, c.as_read != 0);
    if (!loads) continue;
    int cfitsio_value = 0;
    ASSERT_TRUE(CfitsioReadsInt(path, c.keyword, cfitsio_value));
    EXPECT_EQ(cfitsio_value, c.as_read);
    int mjd = 51630, plate = 266, fiber = 637, spec_cln = 2;
    const std::string keyword = c.keyword;
    (keyword == "MJD"       ? mjd
     : keyword == "PLATEID" ? plate
     : keyword == "FIBERID" ? fiber
                            : spec_cln) = c.as_read;
    const std::uint64_t id =
        ((((static_cast<std::uint64_t>(plate) & 0xFFFF) << 16) |
          (static_cast<std::uint64_t>(mjd) & 0xFFFF))
         << 32) |
        ((static_cast<std::uint64_t>(fiber) & 0x3FF) << 22);
    EXPECT_EQ(spectrum.m_Id, id);
    EXPECT_EQ(spectrum.m_Type, std::int32_t{1} << spec_cln);
  }
}

}  // namespace
