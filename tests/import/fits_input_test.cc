// Which file the FITS reader opens for a name, as CFITSIO would choose it
// (by what opens), that it holds that very file open and hands it on by a
// path that leads to it, and how standard input is taken into memory.
#include "import/fits_input.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform_private_link.h"
#include "core/spectrum.h"
#include "import/fits_reader.h"
#include "tests/bzip2_fixture.h"
#include "tests/child_process.h"
#include "tests/fifo_watchdog.h"
#include "tests/fits_fixture.h"
#include "tests/import/temp_dir.h"

namespace {

const char* const kSuffixes[] = {".gz",  ".bz2", ".Z", ".z",
                                 ".zip", "-z",   "-gz"};
constexpr char kProcFd[] = "/proc/self/fd/";
// The identifier of the spectra of tests/fits_fixture.h.
constexpr std::uint64_t kFixtureId = 75094095638298624u;

FileIdentity IdentityOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return FileIdentity();
  return {static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The path in `input`'s CFITSIO name between `url_type` and `tail`, or
// "" when the name is not url_type + "/proc/self/fd/N" + tail.
std::string ProcPathIn(const FitsInput& input, const std::string& url_type,
                       const std::string& tail) {
  const std::string& name = input.cfitsio_name();
  const std::string prefix = url_type + kProcFd;
  if (name.size() < prefix.size() + tail.size() + 1 ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return "";
  }
  const std::string path =
      name.substr(url_type.size(), name.size() - url_type.size() - tail.size());
  const std::string number = path.substr(sizeof(kProcFd) - 1);
  return number.find_first_not_of("0123456789") == std::string::npos ? path
                                                                     : "";
}

// Runs `body` in a child process as user 65534 (the test's own user when
// that is not root already) and returns how it ended: body's result as exit
// code 1 (true) or 0 (false), 99 when the user could not be switched.
// A folder holding a FITS spectrum under a plain name with a compressed
// twin, one reached only under a compressed name, files under every
// suffix from the k-th on, FIFOs under a plain and a compressed name, and a
// folder.
class FitsInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_Dir.path().empty());
    const std::vector<float> ones(2000, 1.0f);
    ASSERT_TRUE(WriteFitsSpectrum(File("plain.fit"), ones));
    ASSERT_TRUE(WriteFitsSpectrum(File("only.fit.gz"), ones));
    ASSERT_TRUE(WriteBytes(File("plain.fit.gz"), "x"));
    for (std::size_t k = 0; k < std::size(kSuffixes); ++k) {
      for (std::size_t j = k; j < std::size(kSuffixes); ++j) {
        ASSERT_TRUE(WriteBytes(File(OrderName(k) + kSuffixes[j]), "x"));
      }
    }
    for (const char* name : {"fifo.fit", "packed.fit.gz"}) {
      ASSERT_EQ(mkfifo(File(name).c_str(), 0644), 0) << name;
    }
    ASSERT_TRUE(std::filesystem::create_directory(File("folder.fit")));
  }

  std::string File(const std::string& name) const { return m_Dir.File(name); }
  static std::string OrderName(std::size_t k) {
    return "order" + std::to_string(k) + ".fit";
  }

  TempDir m_Dir{"tarvex_fits_input"};
};

// The opened file is the one CFITSIO is handed: its path leads to the
// descriptor, so a file put in place of the name afterwards is not read.
TEST_F(FitsInputTest, RootIsHeldOpenAndHandedOnByItsDescriptor) {
  const FileIdentity plain = IdentityOf(File("plain.fit"));
  const FitsInput input(File("plain.fit") + "[0]");
  ASSERT_TRUE(input.readable());
  ASSERT_TRUE(input.has_identity());
  EXPECT_EQ(input.identity(), plain);
  const std::string proc_path = ProcPathIn(input, "file://", "[0]");
  ASSERT_NE(proc_path, "") << input.cfitsio_name();
  EXPECT_EQ(IdentityOf(proc_path), plain);

  // Replaced on disk by a text file: the input still reads the spectrum.
  std::filesystem::rename(File("plain.fit"), File("moved.fit"));
  ASSERT_TRUE(WriteBytes(File("plain.fit"), "not a spectrum"));
  EXPECT_EQ(IdentityOf(proc_path), plain);
  Spectrum spectrum;
  EXPECT_TRUE(LoadSpectrumFromFits(input, spectrum));
  EXPECT_EQ(spectrum.m_Id, kFixtureId);
}

TEST_F(FitsInputTest, CompressedNamesOpenInCfitsiosOrder) {
  struct Case {
    std::string name;
    std::string opened;  // "" for nothing
  };
  std::vector<Case> cases = {
      {File("only.fit"), File("only.fit.gz")},
      {File("only.fit[0]"), File("only.fit.gz")},
      {"file://" + File("only.fit"), File("only.fit.gz")},
      // "compress://" opens the file named, without suffixes.
      {"compress://" + File("only.fit"), ""},
      {"compress://" + File("only.fit.gz"), File("only.fit.gz")},
      // The root opens, so its compressed twin is never looked at.
      {File("plain.fit"), File("plain.fit")},
      {File("missing.fit"), ""},
  };
  for (std::size_t k = 0; k < std::size(kSuffixes); ++k) {
    cases.push_back({File(OrderName(k)), File(OrderName(k) + kSuffixes[k])});
  }
  for (const Case& c : cases) {
    const FitsInput input(c.name);
    EXPECT_EQ(input.has_identity(), !c.opened.empty()) << c.name;
    EXPECT_EQ(input.readable(), !c.opened.empty()) << c.name;
    if (!c.opened.empty()) {
      EXPECT_EQ(input.identity(), IdentityOf(c.opened)) << c.name;
    }
  }
  // What CFITSIO reads from the descriptor is the compressed file.
  const FitsInput input(File("only.fit"));
  Spectrum spectrum;
  EXPECT_TRUE(LoadSpectrumFromFits(input, spectrum));
  EXPECT_EQ(spectrum.m_Id, kFixtureId);
}

// What is no regular file (a FIFO, also the compressed name CFITSIO falls
// back to, a folder, a device) is looked at, never opened nor handed on;
// no open waits on a FIFO.
TEST_F(FitsInputTest, NonRegularFilesAreRefusedWithoutWaiting) {
  struct Case {
    std::string name;
  };
  const Case kCases[] = {
      {File("fifo.fit")},   {File("fifo.fit[0]")}, {File("packed.fit")},
      {File("folder.fit")}, {"/dev/null"},
  };
  for (const Case& c : kCases) {
    FifoWatchdog fifo_watch(File("fifo.fit"));
    FifoWatchdog packed_watch(File("packed.fit.gz"));
    const FitsInput input(c.name);
    EXPECT_FALSE(input.readable()) << c.name;
    EXPECT_EQ(input.cfitsio_name(), "") << c.name;
    // Looked at, not opened: opening some devices does something.
    EXPECT_FALSE(input.has_identity()) << c.name;
    Spectrum spectrum;
    EXPECT_FALSE(LoadSpectrumFromFits(input, spectrum)) << c.name;
    EXPECT_FALSE(fifo_watch.Finish()) << c.name << ": an open waited";
    EXPECT_FALSE(packed_watch.Finish()) << c.name << ": an open waited";
  }
}

// CFITSIO moves on to the compressed names when the root does not open,
// also when it exists: for a user who may not read it, the compressed file
// is the input, and a FIFO there is refused without being opened.
TEST_F(FitsInputTest, UnreadableRootGivesTheCompressedFile) {
  ASSERT_EQ(chmod(m_Dir.path().c_str(), 0755), 0);
  ASSERT_TRUE(WriteBytes(File("y.fit"), ""));
  ASSERT_EQ(chmod(File("y.fit").c_str(), 0), 0);
  ASSERT_TRUE(WriteFitsSpectrum(File("y.fit.gz"), std::vector<float>(2000, 1)));
  ASSERT_EQ(mkfifo(File("z.fit.gz").c_str(), 0644), 0);
  ASSERT_TRUE(WriteBytes(File("z.fit"), ""));
  ASSERT_EQ(chmod(File("z.fit").c_str(), 0), 0);
  const FileIdentity gz = IdentityOf(File("y.fit.gz"));

  EXPECT_EQ(RunUnprivileged([&] {
              const FitsInput input(File("y.fit"));
              Spectrum spectrum;
              return input.readable() && input.identity() == gz &&
                     LoadSpectrumFromFits(input, spectrum) &&
                     spectrum.m_Id == kFixtureId;
            }),
            1);
  FifoWatchdog watch(File("z.fit.gz"));
  EXPECT_EQ(RunUnprivileged([&] {
              const FitsInput input(File("z.fit"));
              return !input.readable() && !input.has_identity();
            }),
            1);
  EXPECT_FALSE(watch.Finish()) << "an open waited";
}

// Puts a descriptor in place of standard input for the life of the object.
class StandardInputFrom {
 public:
  explicit StandardInputFrom(int fd) : m_Saved(dup(0)) { dup2(fd, 0); }
  StandardInputFrom(const StandardInputFrom&) = delete;
  StandardInputFrom& operator=(const StandardInputFrom&) = delete;
  ~StandardInputFrom() {
    dup2(m_Saved, 0);
    close(m_Saved);
  }

 private:
  int m_Saved;
};

// A pipe that holds `bytes` and then ends; returns its read end.
int PipeHolding(const std::string& bytes) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  if (write(fds[1], bytes.data(), bytes.size()) !=
      static_cast<ssize_t>(bytes.size())) {
    return -1;
  }
  close(fds[1]);
  return fds[0];
}

class FitsInputStandardInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_Dir.path().empty());
    const std::vector<float> ones(2000, 1.0f);
    ASSERT_TRUE(WriteFitsSpectrum(m_Dir.File("s.fit"), ones));
    ASSERT_TRUE(WriteFitsSpectrum(m_Dir.File("s.fit.gz"), ones));
    m_Fits = ReadAll(m_Dir.File("s.fit"));
    m_Gzip = ReadAll(m_Dir.File("s.fit.gz"));
    ASSERT_EQ(m_Fits.compare(0, 6, "SIMPLE"), 0);
    ASSERT_EQ(m_Gzip.compare(0, 2, "\037\213"), 0);
  }

  TempDir m_Dir{"tarvex_fits_stdin"};
  std::string m_Fits;
  std::string m_Gzip;
};

// What CFITSIO's standard-input driver took loads from the memory copy; what
// it refused is refused. A pipe is no file of the file system.
TEST_F(FitsInputStandardInputTest, StreamsThroughAPipe) {
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    bool loads;
  };
  const Case kCases[] = {
      {"FITS", "-", m_Fits, true},
      {"FITS as -, an HDU named", "-[0]", m_Fits, true},
      {"gzip-compressed FITS", "-", m_Gzip, true},
      {"bytes before SIMPLE", "-", "a header line\n" + m_Fits, true},
      {"1990 bytes before SIMPLE", "-", std::string(1990, 'x') + m_Fits, true},
      // The driver looks for SIMPLE in the first 2000 bytes only, and does
      // not try a byte that breaks a match as a new start.
      {"2000 bytes before SIMPLE", "-", std::string(2000, 'x') + m_Fits, false},
      {"S before SIMPLE", "-", "S" + m_Fits, false},
      {"empty", "-", "", false},
      {"text", "-", "1 2 3\n", false},
  };
  for (const Case& c : kCases) {
    const int fd = PipeHolding(c.bytes);
    ASSERT_GE(fd, 0) << c.what;
    StandardInputFrom from(fd);
    close(fd);
    const FitsInput input(c.name);
    EXPECT_FALSE(input.has_identity()) << c.what;
    Spectrum spectrum;
    const bool loads = LoadSpectrumFromFits(input, spectrum);
    EXPECT_EQ(loads, c.loads) << c.what;
    if (c.loads) {
      EXPECT_EQ(spectrum.m_Id, kFixtureId) << c.what;
      EXPECT_NE(ProcPathIn(input, "", c.name == "-" ? "" : "[0]"), "")
          << input.cfitsio_name();
    }
  }
}

// From a regular file, standard input is read from where it stands, and the
// file behind it is the input's file.
TEST_F(FitsInputStandardInputTest, RegularFileFromItsPosition) {
  const std::string path = m_Dir.File("offset.fit");
  ASSERT_TRUE(WriteBytes(path, "0123456789" + m_Fits));
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 10, SEEK_SET), 10);
  StandardInputFrom from(fd);
  const FitsInput input("-");
  ASSERT_TRUE(input.has_identity());
  EXPECT_EQ(input.identity(), IdentityOf(path));
  Spectrum spectrum;
  EXPECT_TRUE(LoadSpectrumFromFits(input, spectrum));
  EXPECT_EQ(spectrum.m_Id, kFixtureId);
  // The stream was read to its end, as CFITSIO's driver would.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(10 + m_Fits.size()));
  close(fd);
}

// Sets an environment variable (or unsets it, for nullopt) for the life
// of the object.
class EnvironmentSetting {
 public:
  EnvironmentSetting(const char* name, const std::optional<std::string>& value)
      : m_Name(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) m_Old = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;
  ~EnvironmentSetting() {
    if (m_Old) {
      setenv(m_Name, m_Old->c_str(), 1);
    } else {
      unsetenv(m_Name);
    }
  }

 private:
  const char* m_Name;
  std::optional<std::string> m_Old;
};

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// `bytes` compressed by the `compress` program (LZW, ".Z"), or "" when it
// is not there.
std::string LzwBytes(const std::string& path) {
  if (std::system("command -v compress >/dev/null 2>&1") != 0) return "";
  const std::string packed = path + ".lzw";
  const std::string command = "compress -c '" + path + "' > '" + packed + "'";
  if (std::system(command.c_str()) != 0) return "";
  const std::string bytes = ReadAll(packed);
  std::filesystem::remove(packed);
  return bytes.compare(0, 2, "\037\235") == 0 ? bytes : "";
}

// Spectra packed with bzip2 and LZW, whose unpacker CFITSIO picks by the
// file's name, with $TMPDIR a short private folder of the test's: the
// link for them is made there, and nothing may be left in it.
class FitsInputCompressedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_Dir.path().empty());
    char short_folder[] = "/tmp/XXXXXX";
    ASSERT_NE(mkdtemp(short_folder), nullptr);
    m_Tmpdir = short_folder;
    m_Setting.emplace("TMPDIR", m_Tmpdir);

    ASSERT_TRUE(
        WriteFitsSpectrum(File("plain.fit"), std::vector<float>(2000, 1)));
    m_Fits = ReadAll(File("plain.fit"));
    if (kHaveBzip2) {
      ASSERT_TRUE(Bzip2Bytes(m_Fits, &m_Bzip2));
      ASSERT_EQ(m_Bzip2.compare(0, 2, "BZ"), 0);
    }
    m_Lzw = LzwBytes(File("plain.fit"));
  }
  void TearDown() override {
    m_Setting.reset();
    if (!m_Tmpdir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(m_Tmpdir, ignored);
    }
  }

  std::string File(const std::string& name) const { return m_Dir.File(name); }

  struct LoadCase {
    std::string name;
    std::string link_name;  // FitsInput::link_name()
    bool loads;
  };
  // Loads each name, and checks that nothing is left in $TMPDIR.
  void ExpectLoads(const std::vector<LoadCase>& cases) const {
    for (const LoadCase& c : cases) {
      const FitsInput input(c.name);
      ASSERT_TRUE(input.readable()) << c.name;
      EXPECT_EQ(input.link_name(), c.link_name) << c.name;
      Spectrum spectrum;
      EXPECT_EQ(LoadSpectrumFromFits(input, spectrum), c.loads) << c.name;
      if (c.loads) {
        EXPECT_EQ(spectrum.m_Id, kFixtureId) << c.name;
      }
      ExpectNoFolderLeft(c.name);
    }
  }
  // Nothing left in $TMPDIR.
  void ExpectNoFolderLeft(const std::string& what) const {
    EXPECT_EQ(Names(m_Tmpdir), (std::set<std::string>{})) << what;
  }

  TempDir m_Dir{"tarvex_fits_packed"};
  std::string m_Tmpdir;
  std::optional<EnvironmentSetting> m_Setting;
  std::string m_Fits;
  std::string m_Bzip2;  // "" without libbz2
  std::string m_Lzw;    // "" without `compress`
};

// Each name that loaded before the input was held open loads still, the
// compressed file named or found by its suffix, and the link the input
// asks for makes CFITSIO pick the unpacker it picked by the name.
TEST_F(FitsInputCompressedTest, BzipLoadsNamedAndFoundBySuffix) {
  if (!kHaveBzip2) GTEST_SKIP() << "no libbz2 to make the fixtures";
  ASSERT_TRUE(WriteBytes(File("b.fit.bz2"), m_Bzip2));
  ASSERT_TRUE(WriteBytes(File("only.fit.bz2"), m_Bzip2));
  ASSERT_TRUE(WriteBytes(File("plain.bz2.fit"), m_Fits));
  ASSERT_TRUE(WriteBytes(File("plain.Z.fit"), m_Fits));
  ASSERT_TRUE(WriteFitsSpectrum(File("g.fit.gz"), std::vector<float>(2000, 1)));
  const std::string gzip = ReadAll(File("g.fit.gz"));
  ASSERT_TRUE(WriteBytes(File("g.fit.bz2"), gzip));
  ASSERT_TRUE(WriteBytes(File("g.fit.Z"), gzip));
  ASSERT_TRUE(std::filesystem::create_directory(File("d.Z")));
  ASSERT_TRUE(WriteBytes(File("d.Z/b.fit.bz2"), m_Bzip2));
  // Its first block spoilt: CFITSIO's bzip2 unpacker then gives no bytes,
  // and fails to shrink its buffer to none.
  std::string spoilt = m_Bzip2;
  for (std::size_t i = 10; i < 40; ++i) {
    spoilt[i] = static_cast<char>(~spoilt[i]);
  }
  ASSERT_TRUE(WriteBytes(File("spoilt.fit.bz2"), spoilt));
  ExpectLoads({
      {File("b.fit.bz2"), "s.bz2", true},
      {File("b.fit.bz2[0]"), "s.bz2", true},
      {File("b.fit.bz2+0"), "s.bz2", true},
      {"file://" + File("b.fit.bz2"), "s.bz2", true},
      {"compress://" + File("b.fit.bz2"), "s.bz2", true},
      {"compressmem://" + File("b.fit.bz2"), "s.bz2", true},
      {File("only.fit"), "s.bz2", true},
      {File("only.fit[0]"), "s.bz2", true},
      // The link lives through both opens: the HDU looked at, then cut.
      {File("b.fit.bz2[0][1:2000,*]"), "s.bz2", true},
      {File("only.fit[*,1:4]"), "s.bz2", true},
      // gzip is told by its bytes, so "/proc/self/fd/N" does.
      {File("g.fit.gz"), "", true},
      {File("g.fit"), "", true},
      // Not packed: read as it is, by the descriptor's path.
      {File("plain.bz2.fit"), "", true},
      {File("plain.Z.fit"), "", true},
      // Packed otherwise than the name says, which CFITSIO's unpacker for
      // the name misread (for ".Z" reading past its buffer): unpacked by
      // the bytes (gzip) or refused (bzip2 under ".Z", whose unpacker is
      // then the gzip one).
      {File("g.fit.bz2"), "", true},
      {File("g.fit.Z"), "", true},
      {File("d.Z/b.fit.bz2"), "", false},
      // Refused as no spectrum, not as a want of memory.
      {File("spoilt.fit.bz2"), "s.bz2", false},
  });
}

// The same for LZW, which CFITSIO picks for ".Z" anywhere in the name,
// before ".bz2".
TEST_F(FitsInputCompressedTest, LzwLoadsNamedAndFoundBySuffix) {
  if (m_Lzw.empty()) GTEST_SKIP() << "no `compress` program to make them";
  ASSERT_TRUE(WriteBytes(File("z.fit.Z"), m_Lzw));
  ASSERT_TRUE(WriteBytes(File("only.fit.Z"), m_Lzw));
  ASSERT_TRUE(WriteBytes(File("z.fit.bz2"), m_Lzw));
  ASSERT_TRUE(std::filesystem::create_directory(File("d.Z")));
  ASSERT_TRUE(WriteBytes(File("d.Z/z.fit.bz2"), m_Lzw));
  ExpectLoads({
      {File("z.fit.Z"), "s.Z", true},
      {File("z.fit.Z[0]"), "s.Z", true},
      {"compress://" + File("z.fit.Z"), "s.Z", true},
      {File("only.fit"), "s.Z", true},
      {File("d.Z/z.fit.bz2"), "s.Z", true},
      // The bzip2 unpacker misread it; gzip's refuses it.
      {File("z.fit.bz2"), "", false},
  });
}

// CFITSIO is handed the name as written, "~" and all: $HOME's own ".Z"
// does not steer it.
TEST_F(FitsInputCompressedTest, HomeIsNotPartOfTheName) {
  if (!kHaveBzip2) GTEST_SKIP() << "no libbz2 to make the fixtures";
  ASSERT_TRUE(std::filesystem::create_directory(File("h.Z")));
  ASSERT_TRUE(WriteBytes(File("h.Z/b.fit.bz2"), m_Bzip2));
  const EnvironmentSetting home("HOME", File("h.Z"));
  for (const std::string name : {"~/b.fit.bz2", "~/b.fit"}) {
    const FitsInput input(name);
    ASSERT_TRUE(input.readable()) << name;
    EXPECT_EQ(input.link_name(), "s.bz2") << name;
    Spectrum spectrum;
    EXPECT_TRUE(LoadSpectrumFromFits(input, spectrum)) << name;
    ExpectNoFolderLeft(name);
  }
}

// The link leads to the held descriptor: a file put in place of the name
// after the input opened it is not what CFITSIO reads.
TEST_F(FitsInputCompressedTest, HeldFileIsReadThroughTheLink) {
  if (!kHaveBzip2) GTEST_SKIP() << "no libbz2 to make the fixtures";
  ASSERT_TRUE(WriteBytes(File("b.fit.bz2"), m_Bzip2));
  const FileIdentity packed = IdentityOf(File("b.fit.bz2"));
  const FitsInput input(File("b.fit.bz2") + "[0]");
  ASSERT_TRUE(input.readable());
  EXPECT_EQ(input.identity(), packed);
  const std::string proc_path = ProcPathIn(input, "file://", "[0]");
  ASSERT_NE(proc_path, "") << input.cfitsio_name();

  std::filesystem::rename(File("b.fit.bz2"), File("moved.bz2"));
  ASSERT_TRUE(WriteBytes(File("b.fit.bz2"), "BZh9 not a spectrum"));
  {
    PrivateLink link;
    std::string name;
    std::string hdu_name;
    ASSERT_TRUE(input.PrepareOpen(&link, &name, &hdu_name));
    EXPECT_EQ(hdu_name, name);  // no section
    const std::filesystem::path path = link.path();
    EXPECT_EQ(path.parent_path().parent_path(), m_Tmpdir);
    EXPECT_EQ(path.filename(), "s.bz2");
    EXPECT_EQ(name, "file://" + link.path() + "[0]");
    EXPECT_EQ(std::filesystem::read_symlink(path), proc_path);
    EXPECT_EQ(IdentityOf(link.path()), packed);
  }
  ExpectNoFolderLeft("after PrepareOpen");
  Spectrum spectrum;
  EXPECT_TRUE(LoadSpectrumFromFits(input, spectrum));
  EXPECT_EQ(spectrum.m_Id, kFixtureId);
  ExpectNoFolderLeft("after the load");
}

// The link's folder goes under $TMPDIR when CFITSIO reads that as written
// and the link's path stays within the room its name was checked for;
// under /tmp otherwise. A folder that cannot be made fails the load, with
// no fallback to the plain name. Nonexistent paths tell which was taken.
TEST_F(FitsInputCompressedTest, FolderUnderTmpdirOrTmp) {
  if (!kHaveBzip2) GTEST_SKIP() << "no libbz2 to make the fixtures";
  ASSERT_TRUE(WriteBytes(File("b.fit.bz2"), m_Bzip2));
  ASSERT_TRUE(WriteFitsSpectrum(File("g.fit.gz"), std::vector<float>(2000, 1)));
  struct Case {
    std::optional<std::string> tmpdir;
    std::string parent;  // "" when the folder cannot be made
  };
  const Case kCases[] = {
      {m_Tmpdir, m_Tmpdir}, {std::nullopt, "/tmp"},
      {"", "/tmp"},         {"relative", "/tmp"},
      {"/x.Z", "/tmp"},     {"/x.bz2", "/tmp"},
      {"/x[1]", "/tmp"},    {"/x y", "/tmp"},
      {"/x(y)", "/tmp"},    {"/nonexistent1", "/tmp"},  // 13 bytes
      {"/nonexistent", ""},                             // 12 bytes
      {"/x.gz", ""},
  };
  for (const Case& c : kCases) {
    const std::string what = c.tmpdir.value_or("unset");
    const EnvironmentSetting tmpdir("TMPDIR", c.tmpdir);
    const FitsInput input(File("b.fit.bz2"));
    ASSERT_TRUE(input.readable()) << what;
    PrivateLink link;
    std::string name = "untouched";
    std::string hdu_name = "untouched";
    Spectrum spectrum;
    if (c.parent.empty()) {
      EXPECT_FALSE(input.PrepareOpen(&link, &name, &hdu_name)) << what;
      EXPECT_EQ(link.path(), "") << what;
      EXPECT_FALSE(LoadSpectrumFromFits(input, spectrum)) << what;
      // A file that needs no link loads as ever.
      EXPECT_TRUE(LoadSpectrumFromFits(FitsInput(File("g.fit.gz")), spectrum))
          << what;
      continue;
    }
    ASSERT_TRUE(input.PrepareOpen(&link, &name, &hdu_name)) << what;
    EXPECT_EQ(std::filesystem::path(link.path()).parent_path().parent_path(),
              c.parent)
        << what;
    EXPECT_EQ(name, "file://" + link.path()) << what;
    link.Remove();
    EXPECT_TRUE(LoadSpectrumFromFits(input, spectrum)) << what;
  }
  ExpectNoFolderLeft("");
}

// A FITS file of `data_bytes` zero bytes of data after its header.
std::string LargeFitsBytes(std::size_t data_bytes) {
  const std::string size = std::to_string(data_bytes);
  const std::string cards[] = {
      "SIMPLE  =                    T", "BITPIX  =                    8",
      "NAXIS   =                    1",
      "NAXIS1  = " + std::string(20 - size.size(), ' ') + size, "END"};
  std::string header;
  for (const std::string& card : cards) {
    header += card + std::string(80 - card.size(), ' ');
  }
  header.resize(2880, ' ');
  return header + std::string(data_bytes, '\0');
}

// A signal that ends the process while CFITSIO unpacks the file removes
// the link and its folder.
TEST_F(FitsInputCompressedTest, SignalDuringTheLoadLeavesNoFolder) {
  if (!kHaveBzip2) GTEST_SKIP() << "no libbz2 to make the fixtures";
  std::string packed;
  ASSERT_TRUE(Bzip2Bytes(LargeFitsBytes(std::size_t{64} << 20), &packed));
  ASSERT_TRUE(WriteBytes(File("large.fit.bz2"), packed));
  packed.clear();
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    Spectrum spectrum;
    LoadSpectrumFromFits(FitsInput(File("large.fit.bz2")), spectrum);
    _exit(0);
  }
  // Sent as soon as the folder shows up.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < give_up) {
    seen = !Names(m_Tmpdir).empty();
    int status = 0;
    if (!seen && waitpid(pid, &status, WNOHANG) == pid) break;
  }
  ASSERT_TRUE(seen) << "the load ended before its folder was seen";
  kill(pid, SIGTERM);
  EXPECT_EQ(ChildStatus(pid), -SIGTERM);
  ExpectNoFolderLeft("");
}

}  // namespace
