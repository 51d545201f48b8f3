// Both spectrum readers refuse a path that names a FIFO, a pipe, a device
// or a folder without opening it; paths that name no file still reach
// CFITSIO's own file-name syntax.
#include <fcntl.h>
#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/spectrum.h"
#include "tests/fifo_watchdog.h"
#include "tests/fits_fixture.h"
#include "tests/import/temp_dir.h"

namespace {

// A text spectrum that loads: a header and 3900 samples.
std::string TextSpectrum() {
  std::string text = "0 51630 266 637 2 0.12\n";
  for (int i = 0; i < 3900; ++i) text += std::to_string(1 + i % 7) + "\n";
  return text;
}

// The flux row of the FITS spectra here: 1 + 0.25 * (i % 13).
std::vector<float> SteppedFlux() {
  std::vector<float> flux(2000);
  for (int i = 0; i < 2000; ++i) flux[i] = 1.0f + 0.25f * (i % 13);
  return flux;
}

// Everything the read end of a pipe holds now, without waiting.
std::string DrainPipe(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string bytes;
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof(chunk))) > 0) bytes.append(chunk, got);
  return bytes;
}

class NonRegularInputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_Dir.path().empty()); }
  TempDir m_Dir;
};

// Each path names something other than a regular file under a name that
// either reader would take. Neither reader opens it: no open waits on a
// FIFO, and a pipe keeps every byte (read by the FITS reader first, they
// would be lost to the text reader, which would then load the rest).
TEST_F(NonRegularInputTest, BothReadersRefuseUnopened) {
  const std::string fifo = m_Dir.File("fifo.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifo_fits = m_Dir.File("fifo.fits");
  ASSERT_EQ(mkfifo(fifo_fits.c_str(), 0600), 0);
  const std::string zero = m_Dir.File("zero.csv");
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  const std::string folder = m_Dir.File("folder.csv");
  ASSERT_TRUE(std::filesystem::create_directory(folder));

  // A text spectrum in a pipe, reached through a link as /dev/stdin is.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string text = TextSpectrum();
  ASSERT_LT(text.size(), 65536u);  // fits the pipe's buffer
  ASSERT_EQ(write(pipe_fds[1], text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  const std::string piped = m_Dir.File("in.csv");
  const std::string fd_path = "/proc/self/fd/" + std::to_string(pipe_fds[0]);
  ASSERT_EQ(symlink(fd_path.c_str(), piped.c_str()), 0);

  struct Case {
    const char* name;
    std::string path;
  };
  const Case kCases[] = {
      {"FIFO named .csv", fifo},
      {"FIFO named .fits", fifo_fits},
      {"link to /dev/zero", zero},
      {"/dev/null", "/dev/null"},
      {"folder named .csv", folder},
      {"pipe through a link", piped},
  };
  for (const Case& c : kCases) {
    FifoWatchdog fifo_watch(fifo);
    FifoWatchdog fits_watch(fifo_fits);
    Spectrum spectrum;
    spectrum.Clear();
    EXPECT_FALSE(spectrum.LoadFromFITS(c.path)) << c.name;
    EXPECT_FALSE(spectrum.LoadFromCSV(c.path)) << c.name;
    std::string loaded = "untouched";
    EXPECT_FALSE(LoadTextFile(c.path, loaded)) << c.name;
    EXPECT_EQ(loaded, "") << c.name;
    EXPECT_FALSE(fifo_watch.Finish()) << c.name << ": an open waited";
    EXPECT_FALSE(fits_watch.Finish()) << c.name << ": an open waited";
    char message[FLEN_ERRMSG];
    EXPECT_EQ(fits_read_errmsg(message), 0) << c.name << ": " << message;
  }
  EXPECT_TRUE(DrainPipe(pipe_fds[0]) == text) << "the pipe lost bytes";
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  // The same text from a regular file, and through a link to one, loads.
  const std::string regular = m_Dir.File("regular.csv");
  ASSERT_TRUE(WriteBytes(regular, text));
  const std::string link = m_Dir.File("link.csv");
  ASSERT_EQ(symlink(regular.c_str(), link.c_str()), 0);
  for (const std::string& path : {regular, link}) {
    Spectrum spectrum;
    spectrum.Clear();
    EXPECT_FALSE(spectrum.LoadFromFITS(path)) << path;
    EXPECT_TRUE(spectrum.LoadFromCSV(path)) << path;
    EXPECT_EQ(spectrum.m_Id, 75094095638298624u) << path;
  }
}

// A path that names no file goes to CFITSIO unchanged: it finds the
// compressed file under the name without ".gz", and "[1]" selects an HDU.
TEST_F(NonRegularInputTest, PathsNamingNoFileReachCfitsio) {
  ASSERT_TRUE(WriteFitsSpectrum(m_Dir.File("spectrum.fits.gz"), SteppedFlux()));
  ASSERT_TRUE(WriteFitsSpectrum(m_Dir.File("plain.fits"), SteppedFlux()));
  for (const std::string& path :
       {m_Dir.File("spectrum.fits"), m_Dir.File("plain.fits[0]")}) {
    Spectrum spectrum;
    spectrum.Clear();
    EXPECT_TRUE(spectrum.LoadFromFITS(path)) << path;
    EXPECT_EQ(spectrum.m_Id, 75094095638298624u) << path;
  }
}

}  // namespace
