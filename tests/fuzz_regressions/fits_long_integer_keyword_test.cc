// Found by fuzz/fits_reader_fuzzer: a FITS spectrum image whose MJD,
// PLATEID, FIBERID or SPEC_CLN card holds a value of 29 or more characters
// that is no integer (for example 29 letters) made CFITSIO 4.2 overflow its
// own error-message buffer while converting it (ffc2j), and the C library
// ended the program ("*** buffer overflow detected ***"). The reader must
// refuse such a file like any other unreadable keyword.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "core/spectrum.h"
#include "tests/temp_dir.h"

namespace {

// A usable spectrum image: 2000 x 4 floats, flux 1 in row 1, mask 0 in
// row 4, and the five keywords.
bool WriteSpectrumImage(const std::string& path) {
  int status = 0;
  fitsfile* file = nullptr;
  const std::string name = "!" + path;
  fits_create_file(&file, name.c_str(), &status);
  long axes[2] = {2000, 4};
  fits_create_img(file, FLOAT_IMG, 2, axes, &status);
  int mjd = 51630;
  int plate = 266;
  int fiber = 637;
  int spec_cln = 2;
  double z = 0.12;
  fits_write_key(file, TINT, "MJD", &mjd, nullptr, &status);
  fits_write_key(file, TINT, "PLATEID", &plate, nullptr, &status);
  fits_write_key(file, TINT, "FIBERID", &fiber, nullptr, &status);
  fits_write_key(file, TDOUBLE, "Z", &z, nullptr, &status);
  fits_write_key(file, TINT, "SPEC_CLN", &spec_cln, nullptr, &status);
  std::vector<float> pixels(2000 * 4, 0.0f);
  for (int i = 0; i < 2000; ++i) pixels[i] = 1.0f;
  long first[2] = {1, 1};
  fits_write_pix(file, TFLOAT, first, 2000 * 4, pixels.data(), &status);
  fits_close_file(file, &status);
  return status == 0;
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

}  // namespace
