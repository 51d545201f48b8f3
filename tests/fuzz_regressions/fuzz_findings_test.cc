// The inputs the fuzz harnesses found on the instrumented CFITSIO, kept in
// tests/data/fuzz_findings/: each now ends in a defined way.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/spectrum.h"
#include "import/fits_file_name.h"

namespace {

std::string FindingPath(const std::string& name) {
  return std::string(TARVEX_TEST_DATA_DIR) + "/fuzz_findings/" + name;
}

std::string ReadFinding(const std::string& name) {
  std::ifstream in(FindingPath(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// A NaN in the mask row was converted to int by CFITSIO, which C++ leaves
// undefined (bad on x86-64, good on aarch64). It is now a bad sample,
// repaired from its neighbours, on every machine.
TEST(FuzzFindings, NanInTheMaskRowIsABadSample) {
  Spectrum spectrum;
  spectrum.Clear();
  ASSERT_TRUE(spectrum.LoadFromFITS(FindingPath("nan-mask.fit")));
  EXPECT_EQ(spectrum.m_Id, 75094095638298624u);
  EXPECT_EQ(spectrum.m_SamplesRead, 250);
  EXPECT_EQ(spectrum.m_BadPixelFlag, 0);
}

// Three bytes, the gzip magic and a zero: CFITSIO reserves a buffer of a
// size it reads from bytes the file does not have, unpacks nothing, fails
// to shrink the buffer to no bytes and says MEMORY_ALLOCATION. Memory did
// not run out (errno tells), so the file is no spectrum, not a want of
// memory.
TEST(FuzzFindings, CompressedFileThatUnpacksToNothingIsNoSpectrum) {
  Spectrum spectrum;
  spectrum.Clear();
  bool loaded = true;
  EXPECT_NO_THROW(
      loaded = spectrum.LoadFromFITS(FindingPath("gzip-magic-only.fit")));
  EXPECT_FALSE(loaded);
}

// CFITSIO's name parser leaked its work buffer for a URL type longer than
// it takes; the name never reaches it.
TEST(FuzzFindings, LongUrlTypeInABracketIsRefusedUnparsed) {
  const std::string name = ReadFinding("name-long-url-type.txt");
  ASSERT_EQ(name, "a.fit[PRIinMARYftp://]");
  EXPECT_FALSE(ParseFitsFileName(name).accepted);
  Spectrum spectrum;
  spectrum.Clear();
  EXPECT_FALSE(spectrum.LoadFromFITS(name));
}

}  // namespace
