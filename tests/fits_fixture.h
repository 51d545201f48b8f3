// A small FITS spectrum image for tests, written with CFITSIO, shared by
// every test program that needs a spectrum file the FITS reader loads.
#ifndef TARVEX_TESTS_FITS_FIXTURE_H_
#define TARVEX_TESTS_FITS_FIXTURE_H_

#include <fitsio.h>

#include <cstddef>
#include <string>
#include <vector>

// Writes a spectrum image of 2000 x 4 floats to `name`, replacing any file
// there. Row 1 holds `flux` (its first 2000 values) followed by zeros, the
// other rows zeros (so mask 0 in row 4), and the header MJD = 51630,
// PLATEID = 266, FIBERID = 637, Z = 0.12 and SPEC_CLN = 2. `name` may carry
// CFITSIO's file-name syntax, such as a ".gz" ending to compress. Returns
// false when CFITSIO fails.
inline bool WriteFitsSpectrum(const std::string& name,
                              const std::vector<float>& flux) {
  int status = 0;
  fitsfile* file = nullptr;
  const std::string create_name = "!" + name;  // '!' overwrites
  fits_create_file(&file, create_name.c_str(), &status);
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
  for (std::size_t i = 0; i < flux.size() && i < 2000; ++i) pixels[i] = flux[i];
  long first[2] = {1, 1};
  fits_write_pix(file, TFLOAT, first, 2000 * 4, pixels.data(), &status);
  fits_close_file(file, &status);
  return status == 0;
}

#endif  // TARVEX_TESTS_FITS_FIXTURE_H_
