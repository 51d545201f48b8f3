// What the fuzz harnesses share: a scratch directory for the files a run
// writes, file helpers, a silent console, and a check that aborts loudly.
#ifndef TARVEX_FUZZ_FUZZ_SUPPORT_H_
#define TARVEX_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex_fuzz {

// Creates the process's scratch directory (once) and returns its path. It
// lies under $TARVEX_FUZZ_TMPDIR when set, else under /dev/shm when that is
// writable, else under $TMPDIR or /tmp, and is removed with everything in it
// when the process exits normally. Also silences the console, which would
// otherwise print every store message of every run.
const std::string& ScratchDir();

// ScratchDir() + "/" + name.
std::string ScratchFile(const std::string& name);

// Writes `bytes` to `path`, replacing any file there. Aborts when the file
// cannot be written: a harness that cannot set up its input tests nothing.
void WriteFile(const std::string& path, std::string_view bytes);

// Reads the whole regular file at `path` into `bytes`. Returns false, with
// `bytes` empty, when it is missing, not a regular file or unreadable.
bool ReadFile(const std::string& path, std::string* bytes);

// Removes the file or empty directory at `path`; a missing one is fine.
void RemovePath(const std::string& path);

// The lowest free file descriptor. A reader that leaves a file open shows up
// as a change of this number between two calls.
int LowestFreeDescriptor();

// Prints `what` with the place it was checked and aborts, so that libFuzzer
// keeps the input as a crash.
[[noreturn]] void CheckFailed(const char* what, const char* file, int line);

}  // namespace tarvex_fuzz

#define FUZZ_CHECK(condition)                                     \
  do {                                                            \
    if (!(condition)) {                                           \
      ::tarvex_fuzz::CheckFailed(#condition, __FILE__, __LINE__); \
    }                                                             \
  } while (false)

#endif  // TARVEX_FUZZ_FUZZ_SUPPORT_H_
