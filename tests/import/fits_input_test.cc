// Which file the FITS reader opens for a name, as CFITSIO would choose it
// (by what opens), that it holds that very file open and hands it on by a
// path that leads to it, and how standard input is taken into memory.
#include "import/fits_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/spectrum.h"
#include "import/fits_reader.h"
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

// How a child process ended: its exit code, or -signal number.
int Status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1000;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1000;
}

// Runs `body` in a child process as user 65534 (the test's own user when
// that is not root already) and returns how it ended: body's result as exit
// code 1 (true) or 0 (false), 99 when the user could not be switched.
int RunUnprivileged(const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 ||
                           setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(99);
    }
    _exit(body() ? 1 : 0);
  }
  return Status(pid);
}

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
      {"2000 bytes before SIMPLE", "-", std::string(2000, 'x') + m_Fits,
       false},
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

}  // namespace
