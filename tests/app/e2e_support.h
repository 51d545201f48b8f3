// Support for the end-to-end tests: a fresh working folder per case, a run
// of the built tarvex in it with standard output and standard error caught
// apart, fixture files (dump files, text and FITS spectra) and the expected
// console and log texts with their time stamps.
#ifndef TARVEX_TESTS_APP_E2E_SUPPORT_H_
#define TARVEX_TESTS_APP_E2E_SUPPORT_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/spectrum.h"

namespace tarvex_test {

struct RunResult {
  int exit_status = -1;    // the exit code, or -signal number
  std::string out;         // standard output
  std::string err;         // standard error
  bool timed_out = false;  // killed after RunOptions::timeout_seconds
};

// How the child process of a run is set up beyond the usual working folder
// and caught output streams.
struct RunOptions {
  // Standard input: a pipe that carries `stdin_text` and then ends, when
  // set; otherwise the test's own standard input.
  bool feed_stdin = false;
  std::string stdin_text;
  // Descriptors among 0, 1 and 2 that the child closes before it starts
  // the program; a closed 1 or 2 leaves RunResult::out or err empty.
  std::vector<int> closed_fds;
  // RLIMIT_AS in bytes; 0 leaves the limit as it is.
  std::uint64_t address_space_limit = 0;
  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored so that a write beyond it
  // fails instead of killing the program; 0 leaves the limit as it is.
  std::uint64_t file_size_limit = 0;
  // The child runs as user and group 65534 (no supplementary groups) when
  // the tests run as root, as the test's own user otherwise. The case
  // folder is then opened to every user (the working folder 0777), so that
  // the run may create its log and outputs there.
  bool unprivileged = false;
  // The child is killed (SIGKILL) when it has not ended by then.
  int timeout_seconds = 60;
  // When set, the child runs `bash -c shell` instead, in the working folder
  // with the limits and streams above, "$0" being the program and "$@" its
  // arguments: a command line that pipes or redirects the program's
  // streams, or sets limits of its own. The run's status is the shell's.
  std::string shell;
};

// A temporary folder with a subfolder "work", the working folder of the
// runs; removed with everything in it when the object goes.
class CaseDir {
 public:
  CaseDir();
  CaseDir(const CaseDir&) = delete;
  CaseDir& operator=(const CaseDir&) = delete;
  ~CaseDir();

  const std::string& work() const { return m_Work; }
  // `name` inside the working folder.
  std::string Path(const std::string& name) const {
    return m_Work + "/" + name;
  }

  // Runs tarvex in the working folder with argv[0] "tarvex" and `args`.
  RunResult Run(const std::vector<std::string>& args) const;
  // The same in a child process set up as `options` says.
  RunResult Run(const std::vector<std::string>& args,
                const RunOptions& options) const;
  // Runs the program at `path` the same way, with argv[0] `name`.
  RunResult RunProgram(const std::string& path, const std::string& name,
                       const std::vector<std::string>& args,
                       const RunOptions& options = RunOptions()) const;

  // The names in the working folder (not recursive).
  std::set<std::string> Files() const;
  // Every regular file in the working folder with its content.
  std::map<std::string, std::string> Contents() const;
  // The content of `name` in the working folder; "<missing>" when absent.
  std::string Read(const std::string& name) const;
  void Write(const std::string& name, const std::string& content) const;

 private:
  std::string m_Root;
  std::string m_Work;
};

// A record with zero padding, cleared.
Spectrum Record();
// A map cell that holds source `index` (m_Id non-zero).
Spectrum Cell(std::int32_t index);
// An empty map cell: m_Id 0, with the given m_Index.
Spectrum EmptyCell(std::int32_t index = -1);
// Map cells holding the given source indices (empty cells never).
std::vector<Spectrum> Cells(const std::vector<std::int32_t>& indices);

void WriteDump(const std::string& path, const std::vector<Spectrum>& records);

// Writes a text spectrum whose reader bins are exactly `bins`: each bin's
// value as 8 samples, 3900 samples in all.
void WriteCsvSpectrum(const std::string& path, const float* bins);
// The same samples as a FITS image of 4 rows (flux, 0, 0, mask 0) with the
// five keywords, written with CFITSIO.
void WriteFitsSpectrum(const std::string& path, const float* bins);

// The smallest comparison: the zero spectrum as text (input.csv), two
// sources (src.bin: zeros, then ones) and a map of four cells holding
// sources 1, 0, 1, 0 (map.bin).
void WriteSmallComparison(const CaseDir& dir);

// Float text as the program writes it: %.6g of the value widened to double.
std::string FloatText(float value);

// Expected console (standard error) and log texts. A time stamp is written
// "T" and matched against real ones by NormalizeTimes.
class Expected {
 public:
  // A timed message that goes to the console and to this log.
  Expected& Log(const std::string& text);
  // A console line without time stamp (store traces, warnings).
  Expected& Raw(const std::string& text);
  // A timed message on the console only (the store logs' messages).
  Expected& ConsoleOnly(const std::string& text);

  // Texts already written in the expected form ("T> " for a stamp).
  Expected& Append(const std::string& console, const std::string& log);

  const std::string& console() const { return m_Console; }
  const std::string& log() const { return m_Log; }

 private:
  std::string m_Console;
  std::string m_Log;
};

// Replaces every "M/D/YYYY h:m:s> " stamp by "T> ".
std::string NormalizeTimes(const std::string& text);

// The banner and description line that every run logs first.
Expected& AddWelcome(Expected& e);
// The parameter log for the given values.
Expected& AddParameters(Expected& e, const std::string& source,
                        const std::string& som, const std::string& fits,
                        const std::string& out, const std::string& m1,
                        const std::string& m2);

// Checks a run: its exit status, standard error against e.console(),
// "tarvex_log.txt" against e.log(), and an empty standard output.
void ExpectRun(const CaseDir& dir, const RunResult& run, int exit_status,
               const Expected& e);

}  // namespace tarvex_test

#endif  // TARVEX_TESTS_APP_E2E_SUPPORT_H_
