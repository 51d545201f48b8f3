/*
 * Gives the fuzz harnesses one scratch directory per process, made on the first ScratchDir call
 * under the first writable candidate parent and removed on normal exit. ScratchFile goes through
 * ScratchDir, so any first use creates the directory and also points the console at a stream that
 * drops everything. Writes abort when setup fails, while reads and removals report failure or
 * ignore it.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <system_error>

#include "core/platform_console.h"

namespace tarvex_fuzz {
namespace {

// A stream buffer that accepts and drops everything.
class NullBuffer : public std::streambuf {
 protected:
  // Returning not_eof keeps the stream from ever setting badbit, so console writes keep succeeding
  // silently.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Stays null until the first ScratchDir call, which is why RemoveScratchDir checks it.
std::string* g_scratch_dir = nullptr;

void RemoveScratchDir() {
  if (g_scratch_dir == nullptr) return;
  std::error_code ignored;
  std::filesystem::remove_all(*g_scratch_dir, ignored);
}

bool IsWritableDir(const char* path) {
  // W_OK and X_OK are both needed to create entries in the directory and to enter it.
  return path != nullptr && *path != '\0' && ::access(path, W_OK | X_OK) == 0;
}

std::string ScratchParent() {
  const char* chosen = std::getenv("TARVEX_FUZZ_TMPDIR");
  if (IsWritableDir(chosen)) return chosen;
  if (IsWritableDir("/dev/shm")) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  if (IsWritableDir(tmp)) return tmp;
  return "/tmp";
}

}  // namespace

const std::string& ScratchDir() {
  if (g_scratch_dir != nullptr) return *g_scratch_dir;
  std::string pattern = ScratchParent() + "/tarvex-fuzz-XXXXXX";
  // mkdtemp rewrites the six X's in place, so after it succeeds pattern holds the created path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("tarvex fuzz: mkdtemp");
    std::abort();
  }
  // Deliberately never freed: it must outlive every static destructor.
  g_scratch_dir = new std::string(pattern);
  // Registered only once, because later calls return at the early check; it runs only on normal
  // exit, not after abort.
  std::atexit(RemoveScratchDir);

  static NullBuffer null_buffer;
  static std::ostream null_stream(&null_buffer);
  SetConsoleStream(&null_stream);
  return *g_scratch_dir;
}

std::string ScratchFile(const std::string& name) {
  return ScratchDir() + "/" + name;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::abort();
  }
  const std::size_t put = std::fwrite(bytes.data(), 1, bytes.size(), file);
  // fclose runs even after a short write; either failure aborts.
  if (std::fclose(file) != 0 || put != bytes.size()) {
    std::perror(path.c_str());
    std::abort();
  }
}

bool ReadFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  std::error_code error;
  // The error_code form turns a missing path into false instead of an exception, and the check
  // keeps directories and FIFOs away from fopen.
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
    bytes->append(chunk, got);
  }
  // fread returns 0 both at end of file and on error, so ferror tells them apart.
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

void RemovePath(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

int LowestFreeDescriptor() {
  // open takes the lowest free descriptor; closing it at once leaves the table as it was, and -1
  // comes back if the open fails.
  const int fd = ::open("/dev/null", O_RDONLY);
  if (fd >= 0) ::close(fd);
  return fd;
}

void CheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarvex_fuzz
