/*
 * Helpers for end-to-end runs of the tarvex program. A CaseDir makes a fresh temporary root with a
 * "work" folder. It runs the binary there through fork and exec, with stdout and stderr caught in
 * files beside that folder, optional resource limits, a fed stdin, a drop to an unprivileged user
 * and a time bound. Afterwards it lists and reads what the run left behind. Free functions write
 * inputs as raw Spectrum dumps, CSV text or FITS images, and build the expected console and log
 * text in an Expected. ExpectRun compares that text with the run's output once NormalizeTimes has
 * turned every time stamp into "T> ".
 */
#include "tests/app/e2e_support.h"

#include <fcntl.h>
#include <fitsio.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace tarvex_test {

namespace {

// Each bin is written as 8 consecutive samples, so sample s takes bin s / 8. Where 8 * kBins falls
// short of kSamples, the tail repeats the last bin.
constexpr int kSamples = 3900;
constexpr int kBins = static_cast<int>(Spectrum::kNumBins);

std::vector<float> Samples(const float* bins) {
  std::vector<float> samples(kSamples);
  for (int s = 0; s < kSamples; ++s) {
    samples[s] = bins[s / 8 < kBins ? s / 8 : kBins - 1];
  }
  return samples;
}

// A file that cannot be opened reads as "<missing>", which tests compare against directly, for
// example when no map log was created.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// mkdtemp replaces the XXXXXX with a unique name. A run cannot go on without a folder, so failure
// aborts. The program works in the "work" subfolder so the captured stdout and stderr stay out of
// it.
CaseDir::CaseDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tarvex_e2e_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  m_Root = pattern;
  m_Work = m_Root + "/work";
  std::filesystem::create_directory(m_Work);
}

// The error_code overload keeps the destructor from throwing when removal fails.
CaseDir::~CaseDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_Root, ignored);
}

// argv[0] is "tarvex" whatever TARVEX_BINARY's path is, and default RunOptions apply.
RunResult CaseDir::Run(const std::vector<std::string>& args) const {
  return RunProgram(TARVEX_BINARY, "tarvex", args);
}

RunResult CaseDir::Run(const std::vector<std::string>& args,
                       const RunOptions& options) const {
  return RunProgram(TARVEX_BINARY, "tarvex", args, options);
}

namespace {

// In the child: sets the limits and descriptors of `options`; false when
// one cannot be set.
bool PrepareChild(const RunOptions& options, int stdin_read, int stdin_write) {
  // Both pipe ends are closed after dup2, so the child keeps no write end of its own and sees end
  // of file once the feeder closes its end.
  if (options.feed_stdin) {
    if (::dup2(stdin_read, 0) < 0) return false;
    ::close(stdin_read);
    ::close(stdin_write);
  }
  // Zero means no limit. Soft and hard limits are set alike, so the program cannot raise them.
  if (options.address_space_limit != 0) {
    const rlimit limit = {options.address_space_limit,
                          options.address_space_limit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
  }
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
  // process.
  if (options.file_size_limit != 0) {
    const rlimit limit = {options.file_size_limit, options.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    ::signal(SIGXFSZ, SIG_IGN);
  }
  // Runs after stdout and stderr have been redirected, so closing 1 or 2 here leaves the program
  // without that stream.
  for (const int fd : options.closed_fds) ::close(fd);
  // The user and group change only when running as root. Groups and gid are changed before uid,
  // because after setuid the process may no longer change them.
  constexpr uid_t kNobody = 65534;
  if (options.unprivileged && ::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
       ::setuid(kNobody) != 0)) {
    return false;
  }
  return true;
}

// Writes `text` into `fd` and closes it, on a thread of its own. A reader
// that ends early is no error: the write then fails. SIGPIPE is blocked on
// this thread alone, so the signal such a write raises stays pending here
// and goes with the thread; a process-wide SIG_IGN, set and restored by
// runs fed side by side, would let one run restore it under another.
void FeedAndClose(int fd, const std::string& text) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // Only this thread's mask changes; the blocked SIGPIPE stays pending on it.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried. Any other failure, such as the broken pipe from a reader
    // that ended early, stops feeding.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

// Waits for `pid` at most `seconds`, then kills it. Returns the wait
// status; sets `timed_out` when it had to kill.
int WaitBounded(pid_t pid, int seconds, bool* timed_out) {
  // Polls with WNOHANG every 2 ms, where waitpid returning 0 means the child is still running. On
  // a waitpid error other than EINTR the status is returned as read so far.
  int status = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return status;
    // The blocking waitpid after SIGKILL reaps the child, so the status reports the kill and
    // RunProgram records -9.
    if (std::chrono::steady_clock::now() >= deadline) {
      *timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

RunResult CaseDir::RunProgram(const std::string& path, const std::string& name,
                              const std::vector<std::string>& args,
                              const RunOptions& options) const {
  std::vector<std::string> argv = {name};
  // Under a shell the script runs through bash -c with `path` as its $0, and `args` follow as $1
  // onward.
  if (!options.shell.empty()) argv = {"bash", "-c", options.shell, path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // The pointers point into `argv`, which lives until execv.
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  // Caught in files beside the working folder, so the folder holds only
  // what the program made.
  const std::string out_path = m_Root + "/stdout";
  const std::string err_path = m_Root + "/stderr";

  RunResult result;
  // For a run as nobody, the root must be searchable and the work folder writable by that user; if
  // either chmod fails the run does not start.
  if (options.unprivileged && (::chmod(m_Root.c_str(), 0755) != 0 ||
                               ::chmod(m_Work.c_str(), 0777) != 0)) {
    return result;
  }
  int feed[2] = {-1, -1};
  // Close-on-exec: a child that another thread starts meanwhile must not
  // keep this pipe open, or the child here would wait for its end.
  if (options.feed_stdin && ::pipe2(feed, O_CLOEXEC) != 0) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out =
        ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err =
        ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit 126 marks a failure to set up the child and 127 a failed execv; both are reached before
    // the program itself runs.
    if (out < 0 || err < 0 || ::chdir(m_Work.c_str()) != 0 ||
        ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    ::close(out);
    ::close(err);
    if (!PrepareChild(options, feed[0], feed[1])) ::_exit(126);
    ::execv(options.shell.empty() ? path.c_str() : "/bin/bash", raw.data());
    ::_exit(127);
  }
  // Fed from a thread of its own, so that a child that never reads cannot
  // block the test past the time bound.
  std::thread feeder;
  if (options.feed_stdin) {
    ::close(feed[0]);
    // When fork failed, the write end is closed as well so no descriptor leaks.
    if (pid > 0) {
      feeder = std::thread(FeedAndClose, feed[1], options.stdin_text);
    } else {
      ::close(feed[1]);
    }
  }
  if (pid < 0) return result;
  // The feeder is joined only after the child is reaped, so a child that never reads is killed
  // first and the blocked write then fails.
  const int status = WaitBounded(pid, options.timeout_seconds, &result.timed_out);
  if (feeder.joinable()) feeder.join();
  // A signalled child gets the negated signal number, so SIGKILL reads as -9.
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_status = -WTERMSIG(status);
  }
  result.out = ReadWhole(out_path);
  result.err = ReadWhole(err_path);
  return result;
}

// Lists every entry in the work folder, folders included; Contents reads regular files only.
std::set<std::string> CaseDir::Files() const {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_Work)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::map<std::string, std::string> CaseDir::Contents() const {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(m_Work)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    contents[name] = Read(name);
  }
  return contents;
}

std::string CaseDir::Read(const std::string& name) const {
  return ReadWhole(Path(name));
}

void CaseDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream out(Path(name), std::ios::binary);
  out << content;
}

Spectrum Record() {
  Spectrum s;
  // Zeroing the whole object, padding included, makes WriteDump's raw bytes the same on every run;
  // Clear then sets the fields.
  std::memset(static_cast<void*>(&s), 0, sizeof(s));
  s.Clear();
  return s;
}

Spectrum Cell(std::int32_t index) {
  Spectrum s = Record();
  // Any nonzero m_Id marks a filled cell; the comparison tests treat m_Id 0 as empty. The index is
  // added as uint32, so -1 fills the low 32 bits and the id is still nonzero.
  s.m_Id = 0x1234567800000000ULL + static_cast<std::uint32_t>(index);
  s.m_Index = index;
  return s;
}

Spectrum EmptyCell(std::int32_t index) {
  Spectrum s = Record();
  s.m_Index = index;
  return s;
}

std::vector<Spectrum> Cells(const std::vector<std::int32_t>& indices) {
  std::vector<Spectrum> cells;
  for (std::int32_t k : indices) cells.push_back(Cell(k));
  return cells;
}

// The file is the bare memory image of the records with no header, so a file of n *
// sizeof(Spectrum) bytes holds n records.
void WriteDump(const std::string& path, const std::vector<Spectrum>& records) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(records.data()),
            static_cast<std::streamsize>(records.size() * sizeof(Spectrum)));
}

void WriteCsvSpectrum(const std::string& path, const float* bins) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) std::abort();
  // The header line is the same for every CSV input, and each sample goes on a line of its own.
  std::fprintf(file, "0 51630 266 637 2 0.12\n");
  // Nine significant digits read back as the same float.
  for (float v : Samples(bins)) std::fprintf(file, "%.9g\n", double{v});
  std::fclose(file);
}

// A zero input against source 0 (all zeros) and source 1 (all ones), with the map cells
// alternating between them.
void WriteSmallComparison(const CaseDir& dir) {
  const float zeros[Spectrum::kNumBins] = {};
  WriteCsvSpectrum(dir.Path("input.csv"), zeros);
  Spectrum ones = Record();
  for (float& value : ones.m_Values) value = 1.0f;
  WriteDump(dir.Path("src.bin"), {Record(), ones});
  WriteDump(dir.Path("map.bin"), Cells({1, 0, 1, 0}));
}

void WriteFitsSpectrum(const std::string& path, const float* bins) {
  std::vector<float> image = Samples(bins);
  // Rows 2 to 4 of the 4 x kSamples image stay 0. The "!" prefix makes CFITSIO overwrite an
  // existing file, and `status` is checked once at the end because CFITSIO calls do nothing once
  // it is nonzero.
  image.resize(4 * kSamples, 0.0f);
  int status = 0;
  fitsfile* fits = nullptr;
  const std::string name = "!" + path;
  long axes[2] = {kSamples, 4};
  int mjd = 51630, plate = 266, fiber = 637, spec_cln = 2;
  double z = 0.12;
  fits_create_file(&fits, name.c_str(), &status);
  fits_create_img(fits, FLOAT_IMG, 2, axes, &status);
  fits_write_key(fits, TINT, "MJD", &mjd, nullptr, &status);
  fits_write_key(fits, TINT, "PLATEID", &plate, nullptr, &status);
  fits_write_key(fits, TINT, "FIBERID", &fiber, nullptr, &status);
  fits_write_key(fits, TDOUBLE, "Z", &z, nullptr, &status);
  fits_write_key(fits, TINT, "SPEC_CLN", &spec_cln, nullptr, &status);
  long first[2] = {1, 1};
  fits_write_pix(fits, TFLOAT, first, static_cast<LONGLONG>(image.size()),
                 image.data(), &status);
  fits_close_file(fits, &status);
  if (status != 0) std::abort();
}

std::string FloatText(float value) {
  char text[64];
  // Six significant digits, as the expected lines use; 4/9 prints as "0.444444".
  std::snprintf(text, sizeof(text), "%.6g", static_cast<double>(value));
  return text;
}

// Log lines carry the "T> " that NormalizeTimes leaves in place of a stamp, on both the console
// and in the log file; Raw text goes to the console alone.
Expected& Expected::Log(const std::string& text) {
  m_Console += "T> " + text;
  m_Log += "T> " + text;
  return *this;
}

Expected& Expected::Raw(const std::string& text) {
  m_Console += text;
  return *this;
}

Expected& Expected::ConsoleOnly(const std::string& text) {
  m_Console += "T> " + text;
  return *this;
}

Expected& Expected::Append(const std::string& console, const std::string& log) {
  m_Console += console;
  m_Log += log;
  return *this;
}

namespace {

// Reads 1 to `max_digits` digits at `pos` (at least `min_digits`).
bool Digits(const std::string& text, std::size_t& pos, int min_digits,
            int max_digits) {
  // Greedy: stops at max_digits even if more digits follow, so a longer run fails the next Char
  // check.
  int count = 0;
  while (count < max_digits && pos < text.size() && text[pos] >= '0' &&
         text[pos] <= '9') {
    ++pos;
    ++count;
  }
  return count >= min_digits;
}

bool Char(const std::string& text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// The length of a "M/D/YYYY h:m:s> " stamp at `start`, or 0.
std::size_t StampLength(const std::string& text, std::size_t start) {
  // A partial match moves only the local copy of the position, so the caller sees 0 and copies the
  // first character.
  std::size_t pos = start;
  const bool ok = Digits(text, pos, 1, 2) && Char(text, pos, '/') &&
                  Digits(text, pos, 1, 2) && Char(text, pos, '/') &&
                  Digits(text, pos, 4, 4) && Char(text, pos, ' ') &&
                  Digits(text, pos, 1, 2) && Char(text, pos, ':') &&
                  Digits(text, pos, 1, 2) && Char(text, pos, ':') &&
                  Digits(text, pos, 1, 2) && Char(text, pos, '>') &&
                  Char(text, pos, ' ');
  return ok ? pos - start : 0;
}

}  // namespace

// Each stamp becomes "T> " and all other text is copied one character at a time, so stamps in the
// middle of the text are replaced too.
std::string NormalizeTimes(const std::string& text) {
  std::string result;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = StampLength(text, pos);
    if (length > 0) {
      result += "T> ";
      pos += length;
    } else {
      result += text[pos++];
    }
  }
  return result;
}

Expected& AddWelcome(Expected& e) {
  return e
      .Log(
          "Welcome to Tarvex Version 0.18, Revision 227, Build date "
          "2011/11/09 01:15:13 !\n\n\n")
      .Log(
          "Does a global comparison, one FITS/CSV file with a spectrum with "
          "many spectra from a given SOM.\n");
}

Expected& AddParameters(Expected& e, const std::string& source,
                        const std::string& som, const std::string& fits,
                        const std::string& out, const std::string& m1,
                        const std::string& m2) {
  return e.Log("Comparing with following parameters:\n")
      .Log("dumpfile input: " + source + "\n")
      .Log("dumpfile SOM: " + som + "\n")
      .Log("FITS/CSV file: " + fits + "\n")
      .Log("out file: " + out + "\n")
      .Log("SOM map1 file: " + m1 + "\n")
      .Log("SOM map2 file: " + m2 + "\n");
}

// All expected messages go to stderr; stdout must stay empty.
void ExpectRun(const CaseDir& dir, const RunResult& run, int exit_status,
               const Expected& e) {
  EXPECT_EQ(run.exit_status, exit_status);
  EXPECT_EQ(NormalizeTimes(run.err), e.console());
  EXPECT_EQ(NormalizeTimes(dir.Read("tarvex_log.txt")), e.log());
  EXPECT_EQ(run.out, "");
}

}  // namespace tarvex_test
