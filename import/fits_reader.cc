// Spectrum::LoadFromFITS and LoadSpectrumFromFits: reads a spectrum from a
// FITS image through CFITSIO. Row 1 of the image is the flux, row 4 the
// bad-sample mask.
#include "import/fits_reader.h"

#include <fitsio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "import/downsample.h"
#include "import/spectrum_id.h"

namespace {

// The mask row and SPEC_CLN are read as TINT into 32-bit integers.
static_assert(sizeof(int) == sizeof(std::int32_t));
static_assert(FLOAT_IMG == -32);

constexpr std::uint64_t kPasses = 3;
constexpr long kMinRowLength = 3;
constexpr long kMinRows = 4;
// CFITSIO 4.2 overruns its own message buffer when it fails to convert a
// value of 29 or more bytes to an integer. Values up to this length go to
// it unchecked; longer ones only when they are numbers it converts.
constexpr std::size_t kMaxUncheckedValueLength = 20;
// A usable spectrum fills more than 243 bins' worth of samples (1952).
constexpr std::int16_t kMinSamplesRead = 244;

// Any mask bit but bit 30 marks the sample bad.
bool IsBad(std::int32_t mask) {
  return (static_cast<std::uint32_t>(mask) & 0xBFFFFFFFu) != 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when `value`, a keyword value as it stands on its card, is a number
// in a form of the FITS standard that CFITSIO converts to an int without
// failing: [+-]digits, read with strtoll, or a real number
// [+-]digits[.digits][(E|D)[+-]digits] (a '.' or an exponent, at least one
// digit before the exponent, 'e' too after a '.'), read with strtod, 'D' as
// 'E', and truncated toward zero. The value must fit an int either way.
// Anything else, quoted strings included, is false, whatever CFITSIO would make
// of it.
bool ConvertsToInt(const std::string& value) {
  std::size_t i = 0;
  const auto skip_sign = [&] {
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
  };
  const auto skip_digits = [&] {
    const std::size_t from = i;
    while (i < value.size() && IsDigit(value[i])) ++i;
    return i - from;
  };
  skip_sign();
  std::size_t mantissa_digits = skip_digits();
  bool real = false;
  if (i < value.size() && value[i] == '.') {
    ++i;
    mantissa_digits += skip_digits();
    real = true;
  }
  if (mantissa_digits == 0) return false;
  // CFITSIO takes a value for a real number by its '.', 'E' or 'D'; strtod
  // then also reads an exponent 'e', but 'd' never.
  if (i < value.size() &&
      (value[i] == 'E' || value[i] == 'D' || (real && value[i] == 'e'))) {
    ++i;
    skip_sign();
    if (skip_digits() == 0) return false;
    real = true;
  }
  if (i != value.size()) return false;

  errno = 0;
  if (!real) {
    const long long integer = std::strtoll(value.c_str(), nullptr, 10);
    return errno != ERANGE && integer >= INT_MIN && integer <= INT_MAX;
  }
  std::string text = value;
  std::replace(text.begin(), text.end(), 'D', 'E');
  const double real_value = std::strtod(text.c_str(), nullptr);
  // Truncation toward zero must land inside the int range.
  return errno != ERANGE && real_value > -2147483649.0 &&
         real_value < 2147483648.0;
}

// Moves CFITSIO's keyword search back to the top of the header. CFITSIO
// looks for a keyword from the card after the last one it read and wraps
// around at the end, so in a header that holds a keyword twice, two reads
// of one name could take two different cards. Started from the top, every
// read takes the first card of its name in the header.
void RewindKeywordSearch(fitsfile* file, int& status) {
  char card[FLEN_CARD] = "";
  fits_read_record(file, 0, card, &status);
}

// Reads the integer keyword `name` from its first card into `value`.
// CFITSIO overruns its own message buffer when it fails to convert a long
// value to an integer, so a long value is looked at first, on that same
// card, and refused (BAD_C2I) unless it is a number CFITSIO converts.
// Does nothing when `status` is already nonzero.
void ReadIntKeyword(fitsfile* file, const char* name, int* value, int& status) {
  char text[FLEN_VALUE] = "";
  RewindKeywordSearch(file, status);
  fits_read_keyword(file, name, text, nullptr, &status);
  if (status == 0 && std::strlen(text) > kMaxUncheckedValueLength &&
      !ConvertsToInt(text)) {
    status = BAD_C2I;
    return;
  }
  RewindKeywordSearch(file, status);
  fits_read_key(file, TINT, name, value, nullptr, &status);
}

// Reads the real keyword `name` from its first card into `value`. CFITSIO's
// conversion to double quotes at most 30 characters of a value it cannot
// convert, which its message buffer holds, so any value goes to it as it
// stands. Does nothing when `status` is already nonzero.
void ReadDoubleKeyword(fitsfile* file, const char* name, double* value,
                       int& status) {
  RewindKeywordSearch(file, status);
  fits_read_key(file, TDOUBLE, name, value, nullptr, &status);
}

// Closes the file when it goes out of scope, unless Close() did already.
class FitsFileCloser {
 public:
  explicit FitsFileCloser(fitsfile* file) : m_File(file) {}
  FitsFileCloser(const FitsFileCloser&) = delete;
  FitsFileCloser& operator=(const FitsFileCloser&) = delete;
  ~FitsFileCloser() { Close(); }

  // Closes with a status of its own, so that the file is closed even after
  // a failed read. Returns false when closing failed.
  bool Close() {
    if (m_File == nullptr) return true;
    int status = 0;
    fits_close_file(m_File, &status);
    m_File = nullptr;
    return status == 0;
  }

 private:
  fitsfile* m_File;
};

// Repairs isolated bad samples from their good neighbours. Only bad samples
// are written and only good ones are read, so the order does not matter.
// REQUIRES: count >= 3.
void RepairBadSamples(float* flux, const std::int32_t* mask,
                      std::size_t count) {
  for (std::size_t i = 1; i + 1 < count; ++i) {
    if (IsBad(mask[i]) && !IsBad(mask[i - 1]) && !IsBad(mask[i + 1])) {
      flux[i] = (flux[i - 1] + flux[i + 1]) * 0.5f;
    }
  }
  if (IsBad(mask[0]) && !IsBad(mask[1])) flux[0] = flux[1];
  if (IsBad(mask[count - 1]) && !IsBad(mask[count - 2])) {
    flux[count - 1] = flux[count - 2];
  }
}

// Reads the header and the rows of the open image into `spectrum` and
// reduces the flux to its bins. Returns false as soon as something does not
// fit; `status` is CFITSIO's, shared by every call.
bool ReadSpectrumImage(fitsfile* file, Spectrum& spectrum, int& status) {
  int bitpix = 0;
  fits_get_img_type(file, &bitpix, &status);
  if (bitpix != FLOAT_IMG) return false;
  int naxis = 0;
  fits_get_img_dim(file, &naxis, &status);
  if (naxis != 2) return false;

  int mjd = 0;
  int plate = 0;
  int fiber = 0;
  ReadIntKeyword(file, "MJD", &mjd, status);
  ReadIntKeyword(file, "PLATEID", &plate, status);
  ReadIntKeyword(file, "FIBERID", &fiber, status);
  ReadDoubleKeyword(file, "Z", &spectrum.m_Z, status);
  ReadIntKeyword(file, "SPEC_CLN", &spectrum.m_Type, status);
  long naxes[2] = {0, 0};
  fits_get_img_size(file, 2, naxes, &status);
  if (status != 0) return false;

  // In unsigned arithmetic: SPEC_CLN 31 gives the sign bit alone.
  const std::uint32_t type_bit =
      static_cast<std::uint32_t>(spectrum.m_Type) & 31u;
  spectrum.m_Type = static_cast<std::int32_t>(std::uint32_t{1} << type_bit);
  spectrum.m_Id = PackSpectrumId(plate, mjd, fiber);

  if (naxes[0] < kMinRowLength) return false;
  // Row 4 must exist before it is read.
  if (naxes[1] < kMinRows) return false;
  const std::size_t count = naxes[0] < static_cast<long>(Spectrum::kMaxSamples)
                                ? static_cast<std::size_t>(naxes[0])
                                : Spectrum::kMaxSamples;

  float flux[Spectrum::kMaxSamples];
  std::int32_t mask[Spectrum::kMaxSamples];
  long flux_first[2] = {1, 1};
  long mask_first[2] = {1, 4};
  fits_read_pix(file, TFLOAT, flux_first, static_cast<LONGLONG>(count), nullptr,
                flux, nullptr, &status);
  // A mask sample that is no number (NaN, or infinite) has no integer
  // value: CFITSIO gives it this one, which marks it bad, rather than
  // converting it, which C++ leaves undefined.
  // CFITSIO then also tells whether it met one, and needs room for that.
  int mask_of_no_number = 1;
  int met_no_number = 0;
  fits_read_pix(file, TINT, mask_first, static_cast<LONGLONG>(count),
                &mask_of_no_number, mask, &met_no_number, &status);
  if (status != 0) return false;

  // Counted before the repairs, so repaired samples count as bad too.
  std::size_t bad_count = 0;
  for (std::size_t i = 0; i < count; ++i) bad_count += IsBad(mask[i]) ? 1 : 0;
  RepairBadSamples(flux, mask, count);
  if (bad_count > count / 20) spectrum.m_BadPixelFlag = 1;

  DownsamplePairwise(flux, count, &spectrum, Spectrum::kNumBins, kPasses);
  spectrum.m_SamplesRead = static_cast<std::int16_t>(count >> 3);
  return true;
}

// True when a failed CFITSIO call failed for want of memory: a failed
// allocation (malloc, realloc, fopen's, zlib's) leaves errno at ENOMEM,
// whatever status CFITSIO makes of it (MEMORY_ALLOCATION in most places,
// FILE_NOT_OPENED inside its open, DATA_DECOMPRESSION_ERR inside zlib).
// The status alone does not tell: CFITSIO also says MEMORY_ALLOCATION when
// it fails to shrink the buffer of a compressed file that unpacked to no
// bytes (a gzip file cut to its first bytes, a spoilt bzip2 stream), where
// realloc to size 0 gives null without touching errno.
// REQUIRES: errno was 0 before the calls.
bool RanOutOfMemory() { return errno == ENOMEM; }

// Clears CFITSIO's messages and throws when memory ran out.
void ThrowIfOutOfMemory() {
  if (RanOutOfMemory()) {
    fits_clear_errmsg();
    throw std::bad_alloc();
  }
}

// Opens `name` read-only into `*file`. Returns false, with CFITSIO's
// messages cleared, when it does not open; throws std::bad_alloc when it
// failed for want of memory.
bool OpenFits(const std::string& name, fitsfile** file) {
  int status = 0;
  errno = 0;
  fits_open_file(file, name.c_str(), READONLY, &status);
  if (status == 0) return true;
  ThrowIfOutOfMemory();
  fits_clear_errmsg();
  return false;
}

// The most axes of an image that CFITSIO copies a section of.
constexpr int kMaxSectionAxes = 4;
// The largest image, in bytes, whose section CFITSIO is handed: far beyond
// any file, and small enough that no size CFITSIO computes for the copy
// wraps around.
constexpr unsigned long long kMaxSectionImageBytes = 1ULL << 62;

// True when the image of the HDU that `hdu_name` opens is one whose
// section CFITSIO copies soundly. It sizes the copy's buffers from the
// header's axis lengths (a whole axis, "*", is as long as NAXISn says), and
// with lengths that make the byte count wrap it copies into too small a
// buffer. So the image has 1 to 4 axes and at most kMaxSectionImageBytes.
// Throws std::bad_alloc when CFITSIO runs out of memory.
bool SectionFitsImage(const std::string& hdu_name) {
  fitsfile* file = nullptr;
  if (!OpenFits(hdu_name, &file)) return false;
  FitsFileCloser closer(file);
  int status = 0;
  int bitpix = 0;
  int naxis = 0;
  fits_get_img_type(file, &bitpix, &status);
  fits_get_img_dim(file, &naxis, &status);
  LONGLONG naxes[kMaxSectionAxes] = {};
  if (status == 0 && naxis >= 1 && naxis <= kMaxSectionAxes) {
    fits_get_img_sizell(file, naxis, naxes, &status);
  }
  if (status != 0) ThrowIfOutOfMemory();
  bool sound = status == 0 && naxis >= 1 && naxis <= kMaxSectionAxes;
  unsigned long long bytes =
      static_cast<unsigned long long>(bitpix < 0 ? -(bitpix / 8) : bitpix / 8);
  for (int i = 0; sound && i < naxis; ++i) {
    const auto length = static_cast<unsigned long long>(naxes[i]);
    sound = naxes[i] >= 0 &&
            (length == 0 || bytes <= kMaxSectionImageBytes / length);
    if (sound) bytes *= length;
  }
  sound = closer.Close() && sound;
  fits_clear_errmsg();
  return sound;
}

}  // namespace

bool LoadSpectrumFromFits(const FitsInput& input, Spectrum& spectrum) {
  // The input holds a regular file open (or a memory copy of standard
  // input), and CFITSIO reads it through "/proc/self/fd/N", or through a
  // link to that: a FIFO, socket, device or folder never reaches CFITSIO,
  // and no file can be put in the place of the one checked.
  if (!input.readable()) return false;

  // A file whose name steers CFITSIO's unpacker is handed on by a link
  // that lives only while CFITSIO opens it.
  PrivateLink link;
  std::string open_name;
  std::string hdu_name;
  if (!input.PrepareOpen(&link, &open_name, &hdu_name)) return false;
  if (hdu_name != open_name && !SectionFitsImage(hdu_name)) {
    return false;
  }
  fitsfile* file = nullptr;
  const bool opened = OpenFits(open_name, &file);
  link.Remove();
  if (!opened) return false;

  int status = 0;
  bool ok;
  {
    FitsFileCloser closer(file);
    // A successful malloc may leave errno behind; only a failure counts.
    errno = 0;
    ok = ReadSpectrumImage(file, spectrum, status);
    if (status != 0) ThrowIfOutOfMemory();
    ok = closer.Close() && ok;
  }
  if (ok) {
    spectrum.CalculateMinMax();
    ok = spectrum.m_SamplesRead >= kMinSamplesRead &&
         spectrum.CheckConsistency();
  }
  if (!ok) fits_clear_errmsg();
  return ok;
}

bool Spectrum::LoadFromFITS(const std::string& path) {
  const FitsInput input(path);
  return LoadSpectrumFromFits(input, *this);
}
