// Writing the example's files: spectra dump files, a FITS spectrum image and
// a ".csv" text spectrum. Each returns false when its file cannot be written
// whole.
#ifndef TARVEX_EXAMPLES_EXAMPLE_FILES_H_
#define TARVEX_EXAMPLES_EXAMPLE_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/spectrum.h"

// A record with every byte zero (padding included, so the files come out
// the same on every run), then cleared.
Spectrum ZeroedSpectrum();

// Writes the records back to back as a dump file.
bool WriteDumpFile(const std::string& path,
                   const std::vector<Spectrum>& records);

struct FitsKeywords {
  int mjd;
  int plate;
  int fiber;
  double z;
  int spec_cln;
};

// Writes a 2-axis BITPIX -32 image of `rows` (each of the same length, at
// least 4 rows: flux, continuum, error, mask) with the keywords MJD,
// PLATEID, FIBERID, Z and SPEC_CLN. An existing file is replaced.
bool WriteFitsSpectrum(const std::string& path,
                       const std::vector<std::vector<float>>& rows,
                       const FitsKeywords& keys);

// Writes the header line "0 MJD PLATE FIBER SPEC_CLN Z", then one sample per
// line, each with 9 significant digits so that it reads back as the same
// float.
bool WriteCsvSpectrum(const std::string& path,
                      const std::vector<float>& samples,
                      const FitsKeywords& keys);

#endif  // TARVEX_EXAMPLES_EXAMPLE_FILES_H_
