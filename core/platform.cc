#include "core/platform.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

std::ostream* g_console_stream = nullptr;

// Blocks of this size or more are mapped directly, 2 MiB-aligned and marked
// for transparent huge pages: a dump file of a gigabyte then faults in as
// 2 MiB pages instead of a quarter of a million 4 KiB ones.
constexpr std::size_t kMappedThreshold = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Every block carries this header in the 32 bytes before it, so that
// HeapRelease knows how the block was obtained.
struct BlockHeader {
  void* base;         // what malloc or mmap returned
  std::size_t length; // the mapping's length; 0 for a malloc block
};
constexpr std::size_t kHeaderSpace = 32;
static_assert(sizeof(BlockHeader) <= kHeaderSpace);

BlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(block) -
                                        sizeof(BlockHeader));
}

void* MapBlock(std::size_t size) {
  if (size > SIZE_MAX - kHugePage - kHeaderSpace) return nullptr;
  const std::size_t length = size + kHugePage + kHeaderSpace;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(base) + kHeaderSpace;
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  void* block = reinterpret_cast<void*>(aligned);
  // A hint only: without huge pages the block still works.
  madvise(block, size, MADV_HUGEPAGE);
  *HeaderOf(block) = BlockHeader{base, length};
  return block;  // fresh anonymous pages are zero-filled
}

}  // namespace

void ConsoleWrite(std::string_view text) {
  if (g_console_stream != nullptr) {
    g_console_stream->write(text.data(),
                            static_cast<std::streamsize>(text.size()));
    return;
  }
  // stderr is unbuffered: the text is out before the caller writes its log.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::ostream* SetConsoleStream(std::ostream* stream) {
  std::ostream* previous = g_console_stream;
  g_console_stream = stream;
  return previous;
}

SystemTime GetSystemTimeUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return SystemTime{static_cast<std::uint16_t>(utc.tm_year + 1900),
                    static_cast<std::uint16_t>(utc.tm_mon + 1),
                    static_cast<std::uint16_t>(utc.tm_mday),
                    static_cast<std::uint16_t>(utc.tm_hour),
                    static_cast<std::uint16_t>(utc.tm_min),
                    static_cast<std::uint16_t>(utc.tm_sec)};
}

void* HeapAllocate(std::size_t size, bool zero_fill) {
  if (size >= kMappedThreshold) return MapBlock(size);
  if (size > SIZE_MAX - kHeaderSpace) return nullptr;
  void* base = zero_fill ? std::calloc(1, size + kHeaderSpace)
                         : std::malloc(size + kHeaderSpace);
  if (base == nullptr) return nullptr;
  void* block = static_cast<char*>(base) + kHeaderSpace;
  *HeaderOf(block) = BlockHeader{base, 0};
  return block;
}

void HeapRelease(void* block) {
  if (block == nullptr) return;
  const BlockHeader header = *HeaderOf(block);
  if (header.length == 0) {
    std::free(header.base);
  } else {
    munmap(header.base, header.length);
  }
}

bool IsRegularFile(std::FILE* file) {
  struct stat info;
  return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

PathStatus GetPathStatus(const std::string& path) {
  PathStatus status;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return status;
  status.exists = true;
  status.regular = S_ISREG(info.st_mode);
  status.device = static_cast<std::uint64_t>(info.st_dev);
  status.inode = static_cast<std::uint64_t>(info.st_ino);
  status.permissions = static_cast<unsigned>(info.st_mode & 07777);
  return status;
}

bool Seek64(std::FILE* file, std::int64_t offset, int whence) {
  static_assert(sizeof(off_t) == 8, "64-bit file positions are required");
  return fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t Tell64(std::FILE* file) {
  return static_cast<std::int64_t>(ftello(file));
}

std::size_t ReadAt(std::FILE* file, std::uint64_t offset, void* buffer,
                   std::size_t bytes) {
  const int fd = fileno(file);
  // Linux moves at most this much per call; smaller requests also keep the
  // offset arithmetic inside off_t.
  constexpr std::size_t kMaxRequest = 0x7ffff000;
  std::size_t done = 0;
  while (done < bytes) {
    if (offset + done > static_cast<std::uint64_t>(LLONG_MAX)) break;
    const std::size_t want = std::min(bytes - done, kMaxRequest);
    const ssize_t got = pread(fd, static_cast<char*>(buffer) + done, want,
                              static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

unsigned HardwareThreads() {
  // The processors this process may run on (taskset, container CPU sets),
  // which can be fewer than the machine has.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::uint64_t GetPathSize(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

std::FILE* OpenRegularFileForReading(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer, or some devices, would
  // otherwise wait; on a regular file the flag changes nothing.
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}
