// Fuzzes the FITS spectrum reader on arbitrary file contents, written to a
// scratch file per input (and, on request, also read as its first
// extension). Checks that a record reported usable is usable and that the
// reader leaves no file open.
#include <fitsio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/spectrum.h"
#include "fuzz/fuzz_support.h"

namespace {

void LoadAndCheck(const std::string& name) {
  Spectrum spectrum;
  if (!spectrum.LoadFromFITS(name)) return;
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
