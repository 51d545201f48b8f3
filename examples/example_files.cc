/*
 * Writes the example's input files: dump files of raw Spectrum records, a FITS image with keywords
 * through CFITSIO, and a text spectrum. The stdio writers hold their FILE in a unique_ptr with
 * fclose as deleter, so an early return still closes it. The normal path closes through
 * CloseChecked, so a failing close counts as a failed write.
 */
#include "examples/example_files.h"

#include <fitsio.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Releases first so the deleter does not close the handle a second time.
bool CloseChecked(File& file) { return std::fclose(file.release()) == 0; }

}  // namespace

Spectrum ZeroedSpectrum() {
  Spectrum s;
  // Zeroes the padding bytes that Clear leaves as they are.
  std::memset(static_cast<void*>(&s), 0, sizeof(s));
  s.Clear();
  return s;
}

bool WriteDumpFile(const std::string& path,
                   const std::vector<Spectrum>& records) {
  File file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (file == nullptr) return false;
  const std::size_t written =
      std::fwrite(records.data(), sizeof(Spectrum), records.size(), file.get());
  // An empty list writes nothing and succeeds when the close does.
  return CloseChecked(file) && written == records.size();
}

bool WriteFitsSpectrum(const std::string& path,
                       const std::vector<std::vector<float>>& rows,
                       const FitsKeywords& keys) {
  // The width comes from the first row, and at() throws std::out_of_range when there are no rows.
  // The axes list the fastest-varying axis first, matching the image laid out row after row.
  const long width = static_cast<long>(rows.at(0).size());
  long axes[2] = {width, static_cast<long>(rows.size())};
  std::vector<float> image;
  for (const std::vector<float>& row : rows) {
    image.insert(image.end(), row.begin(), row.end());
  }
  // CFITSIO calls do nothing once status is nonzero, so one check of status at the end covers
  // every write.
  int status = 0;
  fitsfile* fits = nullptr;
  // The leading '!' makes CFITSIO replace an existing file.
  const std::string name = "!" + path;
  fits_create_file(&fits, name.c_str(), &status);
  if (status != 0) return false;
  int mjd = keys.mjd;
  int plate = keys.plate;
  int fiber = keys.fiber;
  double z = keys.z;
  int spec_cln = keys.spec_cln;
  fits_create_img(fits, FLOAT_IMG, 2, axes, &status);
  fits_write_key(fits, TINT, "MJD", &mjd, "Modified Julian Date", &status);
  fits_write_key(fits, TINT, "PLATEID", &plate, "Plate number", &status);
  fits_write_key(fits, TINT, "FIBERID", &fiber, "Fiber number", &status);
  fits_write_key(fits, TDOUBLE, "Z", &z, "Redshift", &status);
  fits_write_key(fits, TINT, "SPEC_CLN", &spec_cln, "Spectral class", &status);
  long first[2] = {1, 1};
  fits_write_pix(fits, TFLOAT, first, static_cast<LONGLONG>(image.size()),
                 image.data(), &status);
  int close_status = 0;
  fits_close_file(fits, &close_status);
  return status == 0 && close_status == 0;
}

bool WriteCsvSpectrum(const std::string& path,
                      const std::vector<float>& samples,
                      const FitsKeywords& keys) {
  File file(std::fopen(path.c_str(), "w"), &std::fclose);
  if (file == nullptr) return false;
  // Once ok is false, the && skips the later fprintf calls.
  bool ok = std::fprintf(file.get(), "0 %d %d %d %d %.6g\n", keys.mjd,
                         keys.plate, keys.fiber, keys.spec_cln, keys.z) > 0;
  for (float v : samples) {
    ok = ok && std::fprintf(file.get(), "%.9g\n", static_cast<double>(v)) > 0;
  }
  return CloseChecked(file) && ok;
}
