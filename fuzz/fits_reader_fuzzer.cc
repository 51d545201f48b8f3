// Fuzzes the FITS spectrum reader on arbitrary file contents, written to a
// scratch file per input (and, on request, also read as its first
// extension). Checks that a record reported usable is usable, that its
// keyword fields hold the values of each keyword's first card, and that
// the reader leaves no file open.
#include <fitsio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/spectrum.h"
#include "fuzz/fuzz_support.h"
#include "import/spectrum_id.h"

namespace {

// Reads each identifying keyword of the file at `name` from the top of
// the header, one read to a keyword, as CFITSIO takes its first card, and
// checks that `spectrum` holds those values. Only called after a load, so
// every integer value is one that CFITSIO converts without failing.
void CheckFirstCards(const std::string& name, const Spectrum& spectrum) {
  int status = 0;
  fitsfile* file = nullptr;
  fits_open_file(&file, name.c_str(), READONLY, &status);
  FUZZ_CHECK(status == 0);
  char card[FLEN_CARD];
  int mjd = 0, plate = 0, fiber = 0, spec_cln = 0;
  double z = 0.0;
  const auto first = [&](int type, const char* keyword, void* value) {
    fits_read_record(file, 0, card, &status);
    fits_read_key(file, type, keyword, value, nullptr, &status);
  };
  first(TINT, "MJD", &mjd);
  first(TINT, "PLATEID", &plate);
  first(TINT, "FIBERID", &fiber);
  first(TDOUBLE, "Z", &z);
  first(TINT, "SPEC_CLN", &spec_cln);
  FUZZ_CHECK(status == 0);
  int close_status = 0;
  fits_close_file(file, &close_status);
  FUZZ_CHECK(spectrum.m_Id == PackSpectrumId(plate, mjd, fiber));
  FUZZ_CHECK(static_cast<std::uint32_t>(spectrum.m_Type) ==
             std::uint32_t{1} << (static_cast<std::uint32_t>(spec_cln) & 31));
  FUZZ_CHECK(spectrum.m_Z == z);
}

void LoadAndCheck(const std::string& name) {
  Spectrum spectrum;
  if (!spectrum.LoadFromFITS(name)) return;
  CheckFirstCards(name, spectrum);
  FUZZ_CHECK(spectrum.m_SamplesRead >= 244);
  FUZZ_CHECK(spectrum.m_SamplesRead <= 487);
  FUZZ_CHECK(spectrum.CheckConsistency());
  FUZZ_CHECK(spectrum.m_Min <= spectrum.m_Max);
  // One class bit, as the reader stores it.
  const std::uint32_t type = static_cast<std::uint32_t>(spectrum.m_Type);
  FUZZ_CHECK(type != 0 && (type & (type - 1)) == 0);
  FUZZ_CHECK((spectrum.m_Id & 0x3FFFFFu) == 0);
  FUZZ_CHECK(spectrum.m_Index == -1);
}

// With TARVEX_FUZZ_FITS_EXTENSION set, each input is also read as "path[1]",
// the first extension, where CFITSIO keeps a tile-compressed image. Off by
// default: CFITSIO's own decompression code crashes on corrupt compressed
// headers and tiles, and our reader cannot guard against that.
bool OpenFirstExtension() {
  static const bool open = std::getenv("TARVEX_FUZZ_FITS_EXTENSION") != nullptr;
  return open;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // Plain names: the path is handed to CFITSIO unchanged, and the harness
  // fuzzes the file, not the library's file-name syntax beyond choosing an
  // HDU.
  static const std::string path = tarvex_fuzz::ScratchFile("input.fits");
  static const std::string first_extension = path + "[1]";
  tarvex_fuzz::WriteFile(
      path, std::string_view(reinterpret_cast<const char*>(data), size));
  const int free_fd = tarvex_fuzz::LowestFreeDescriptor();

  LoadAndCheck(path);
  FUZZ_CHECK(tarvex_fuzz::LowestFreeDescriptor() == free_fd);
  if (OpenFirstExtension()) {
    LoadAndCheck(first_extension);
    FUZZ_CHECK(tarvex_fuzz::LowestFreeDescriptor() == free_fd);
  }
  tarvex_fuzz::RemovePath(path);
  return 0;
}
