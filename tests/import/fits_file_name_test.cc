// Which file CFITSIO opens for a spectrum name in its extended syntax, and
// which names the FITS reader refuses before opening anything.
#include "import/fits_file_name.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/spectrum.h"
#include "tests/fifo_watchdog.h"
#include "tests/fits_fixture.h"
#include "tests/import/temp_dir.h"

namespace {

const char* const kSuffixes[] = {".gz",  ".bz2", ".Z", ".z",
                                 ".zip", "-z",   "-gz"};

// Sets HOME for the life of the object.
class HomeFolder {
 public:
  explicit HomeFolder(const std::string& home) {
    const char* previous = getenv("HOME");
    m_Had = previous != nullptr;
    if (m_Had) m_Previous = previous;
    setenv("HOME", home.c_str(), 1);
  }
  HomeFolder(const HomeFolder&) = delete;
  HomeFolder& operator=(const HomeFolder&) = delete;
  ~HomeFolder() {
    if (m_Had) {
      setenv("HOME", m_Previous.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  bool m_Had = false;
  std::string m_Previous;
};

// A folder holding a plain FITS file, files reached only under a
// compressed name, FIFOs under a plain and under a compressed name, and a
// folder.
class FitsFileNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_Dir.path().empty());
    for (const char* name : {"plain.fit", "plain.fit.gz", "only.fit.gz"}) {
      ASSERT_TRUE(WriteBytes(File(name), "x")) << name;
    }
    // "order<k>.fit" exists under suffix k and under every later one.
    for (std::size_t k = 0; k < std::size(kSuffixes); ++k) {
      for (std::size_t j = k; j < std::size(kSuffixes); ++j) {
        const std::string name = OrderName(k) + kSuffixes[j];
        ASSERT_TRUE(WriteBytes(File(name), "x")) << name;
      }
    }
    for (const char* name : {"fifo.fit", "packed.fit.gz"}) {
      ASSERT_EQ(mkfifo(File(name).c_str(), 0600), 0) << name;
    }
    ASSERT_TRUE(std::filesystem::create_directory(File("folder.fit")));
  }

  std::string File(const std::string& name) const { return m_Dir.File(name); }
  static std::string OrderName(std::size_t k) {
    return "order" + std::to_string(k) + ".fit";
  }

  TempDir m_Dir;
};

struct Expect {
  bool accepted;
  bool standard_input;
  std::string file;
};

void ExpectResolved(const std::string& name, const Expect& expect) {
  const FitsFileName resolved = ResolveFitsFileName(name);
  EXPECT_EQ(resolved.accepted, expect.accepted) << name;
  EXPECT_EQ(resolved.standard_input, expect.standard_input) << name;
  EXPECT_EQ(resolved.file, expect.file) << name;
}

TEST_F(FitsFileNameTest, LocalNamesGiveTheFileCfitsioOpens) {
  const std::string plain = File("plain.fit");
  struct Case {
    std::string name;
    Expect expect;
  };
  const Case kCases[] = {
      // The root exists, so its compressed twin is never looked at.
      {plain, {true, false, plain}},
      // An HDU by number, by name, by "+n"; image sections.
      {plain + "[0]", {true, false, plain}},
      {plain + "[1]", {true, false, plain}},
      {plain + "[SPECTRUM,2]", {true, false, plain}},
      {plain + "+1", {true, false, plain}},
      {plain + "[1:3900,1:4]", {true, false, plain}},
      {plain + "[1][-*,*]", {true, false, plain}},
      // Leading blanks are skipped; "file:" and "file://" name disk files.
      {"  " + plain, {true, false, plain}},
      {"file://" + plain, {true, false, plain}},
      {"file:" + plain, {true, false, plain}},
      // Named without its suffix, the compressed file is the one opened.
      {File("only.fit"), {true, false, File("only.fit.gz")}},
      {File("only.fit[0]"), {true, false, File("only.fit.gz")}},
      {File("only.fit.gz"), {true, false, File("only.fit.gz")}},
      // "compress://" opens the named file itself, without suffixes.
      {"compress://" + File("only.fit.gz"), {true, false, File("only.fit.gz")}},
      {"compress://" + File("only.fit"), {true, false, File("only.fit")}},
      // Nothing under any of the names: CFITSIO fails to open the root.
      {File("missing.fit"), {true, false, File("missing.fit")}},
      // A name with parentheses that hold no output file.
      {File("spec(1).fit"), {true, false, File("spec(1).fit")}},
      // What CFITSIO would open is no regular file.
      {File("fifo.fit"), {false, false, File("fifo.fit")}},
      {File("fifo.fit[0]"), {false, false, File("fifo.fit")}},
      {File("packed.fit"), {false, false, File("packed.fit.gz")}},
      {File("folder.fit"), {false, false, File("folder.fit")}},
      {"/dev/zero", {false, false, "/dev/zero"}},
  };
  for (const Case& c : kCases) ExpectResolved(c.name, c.expect);
}

// CFITSIO tries the suffixes in a fixed order and takes the first name that
// exists.
TEST_F(FitsFileNameTest, CompressedNamesAreTriedInCfitsiosOrder) {
  for (std::size_t k = 0; k < std::size(kSuffixes); ++k) {
    ExpectResolved(File(OrderName(k)),
                   {true, false, File(OrderName(k) + kSuffixes[k])});
  }
}

TEST_F(FitsFileNameTest, HomeFolderAsCfitsioExpandsIt) {
  const HomeFolder home(m_Dir.path());
  ExpectResolved("~/plain.fit", {true, false, File("plain.fit")});
  ExpectResolved("~/only.fit[0]", {true, false, File("only.fit.gz")});
  // CFITSIO would look the user up, and fails hard on an unknown one.
  ExpectResolved("~no_such_user_of_tarvex/plain.fit", {false, false, ""});
  ExpectResolved("~", {false, false, ""});
}

TEST_F(FitsFileNameTest, StandardInputAndRefusedNames) {
  const std::string plain = File("plain.fit");
  struct Case {
    std::string name;
    Expect expect;
  };
  const Case kCases[] = {
      {"-", {true, true, ""}},
      {"- ", {true, true, ""}},
      {"-[0]", {true, true, ""}},
      {"stdin", {true, true, ""}},
      {"STDIN", {true, true, ""}},
      // CFITSIO would read standard input for these files, and take the
      // "[1]" after "stdin" for part of a file name, not for an HDU.
      {"stdin[1]", {false, false, ""}},
      {"stdin.csv", {false, false, ""}},
      {"stdin_spectrum.fit", {false, false, ""}},
      // Names that write a file: a copy of the input, of standard input,
      // or of the unpacked file, with or without '!'.
      {plain + "(" + File("copy.fit") + ")", {false, false, ""}},
      {plain + "(!" + File("copy.fit") + ")[0]", {false, false, ""}},
      {File("only.fit.gz") + "(!" + File("copy.fit") + ")", {false, false, ""}},
      {plain + "(*)", {false, false, ""}},
      {"-(" + File("copy.fit") + ")", {false, false, ""}},
      // Filters: their expressions may read further files.
      {plain + "[x > 3]", {false, false, ""}},
      {plain + "[1][@" + File("filter.txt") + "]", {false, false, ""}},
      {plain + "[regfilter(\"" + File("r.reg") + "\")]", {false, false, ""}},
      {plain + "[bin x,y]", {false, false, ""}},
      {plain + "[col X]", {false, false, ""}},
      {plain + "[pix X]", {false, false, ""}},
      {plain + "[compress]", {false, false, ""}},
      {plain + "[events; IMG(3)]", {false, false, ""}},
      // Names CFITSIO cannot parse.
      {plain + "[1; x > 3]", {false, false, ""}},
      {plain + "[0](" + File("copy.fit") + ")", {false, false, ""}},
      {std::string(FLEN_FILENAME, 'a'), {false, false, ""}},
      {"", {false, false, ""}},
      {"   ", {false, false, ""}},
      // Sources beyond local files, raw arrays, IRAF images.
      {"http://localhost/x.fit", {false, false, ""}},
      {"https://localhost/x.fit", {false, false, ""}},
      {"http:x.fit", {false, false, ""}},
      {"ftp://localhost/x.fit", {false, false, ""}},
      {"ftp:localhost/x.fit", {false, false, ""}},
      {"ftps://localhost/x.fit", {false, false, ""}},
      {"gsiftp://localhost/x.fit", {false, false, ""}},
      {"root://localhost/x.fit", {false, false, ""}},
      {"shmem://h1", {false, false, ""}},
      {"mem://x.fit", {false, false, ""}},
      {"stream://-", {false, false, ""}},
      {"stdout://x", {false, false, ""}},
      {"httpfile://localhost/x.fit", {false, false, ""}},
      {"compressfile://" + File("only.fit.gz"), {false, false, ""}},
      {"FILE://" + plain, {false, false, ""}},
      {plain + "[i10,10]", {false, false, ""}},
      {File("image.imh"), {false, false, ""}},
  };
  for (const Case& c : kCases) ExpectResolved(c.name, c.expect);
}

// The reader refuses such names without opening or writing anything: no
// open waits on a FIFO, no copy appears, and CFITSIO keeps no message.
TEST_F(FitsFileNameTest, ReaderOpensNothingForARefusedName) {
  ASSERT_TRUE(WriteFitsSpectrum(File("good.fit"), std::vector<float>(2000, 1)));
  ASSERT_TRUE(
      WriteFitsSpectrum(File("good.fit.gz"), std::vector<float>(2000, 1)));
  std::filesystem::remove(File("only.fit.gz"));
  ASSERT_TRUE(
      std::filesystem::copy_file(File("good.fit.gz"), File("only.fit.gz")));
  const std::vector<std::string> names = {
      File("fifo.fit[0]"),
      File("packed.fit"),
      File("good.fit") + "(" + File("copy.fit") + ")",
      File("good.fit.gz") + "(!" + File("copy.fit") + ")",
      File("only.fit") + "(" + File("copy.fit") + ")",
  };
  for (const std::string& name : names) {
    FifoWatchdog fifo_watch(File("fifo.fit"));
    FifoWatchdog packed_watch(File("packed.fit.gz"));
    Spectrum spectrum;
    spectrum.Clear();
    EXPECT_FALSE(spectrum.LoadFromFITS(name)) << name;
    EXPECT_FALSE(fifo_watch.Finish()) << name << ": an open waited";
    EXPECT_FALSE(packed_watch.Finish()) << name << ": an open waited";
    EXPECT_FALSE(std::filesystem::exists(File("copy.fit"))) << name;
    char message[FLEN_ERRMSG];
    EXPECT_EQ(fits_read_errmsg(message), 0) << name << ": " << message;
  }
  // The same files under names that only read them load.
  for (const std::string& name :
       {File("good.fit[0]"), File("good.fit.gz"), File("only.fit"),
        "compress://" + File("good.fit.gz")}) {
    Spectrum spectrum;
    spectrum.Clear();
    EXPECT_TRUE(spectrum.LoadFromFITS(name)) << name;
  }
}

}  // namespace
