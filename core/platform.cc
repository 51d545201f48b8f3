#include "core/platform.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

std::ostream* g_console_stream = nullptr;

// Blocks of this size or more are mapped directly, at the start of a
// 2 MiB-aligned run marked for transparent huge pages: a dump file of a
// gigabyte then faults in as 2 MiB pages instead of a quarter of a million
// 4 KiB ones.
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
  if (size > SIZE_MAX - 3 * kHugePage) return nullptr;
  // The header and the block start a 2 MiB-aligned run of whole huge pages,
  // all of it advised, its last page included: a part of a huge page left
  // out of the advice (or a header on a page of its own) would fault in as
  // 4 KiB pages.
  const std::size_t span =
      (kHeaderSpace + size + kHugePage - 1) & ~(kHugePage - 1);
  const std::size_t length = span + kHugePage;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const std::uintptr_t aligned =
      (reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1) &
      ~(kHugePage - 1);
  // A hint only: without huge pages the block still works.
  madvise(reinterpret_cast<void*>(aligned), span, MADV_HUGEPAGE);
  void* block = reinterpret_cast<void*>(aligned + kHeaderSpace);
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

PathStatus GetPathStatus(const std::string& path) {
  PathStatus status;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return status;
  status.exists = true;
  status.regular = S_ISREG(info.st_mode);
  status.device = static_cast<std::uint64_t>(info.st_dev);
  status.inode = static_cast<std::uint64_t>(info.st_ino);
  status.permissions = static_cast<unsigned>(info.st_mode & 07777);
  status.size_bytes =
      info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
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

namespace {

// open(), retried when a signal interrupts it; never a controlling terminal,
// never inherited by a child.
int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::FILE* OpenRegularFileForReading(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer, or some devices, would
  // otherwise wait; on a regular file the flag changes nothing.
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK, 0);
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

// ---- Output files replaced whole ----

namespace {

constexpr int kMaxSymlinks = 40;

// The folder part of `path` with its final '/', or "" for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Paths to remove when a signal ends the process. A slot is claimed by
// moving its state from kSlotFree to kSlotFilling, filled, then armed; the
// handler reads only armed slots. Lock-free atomics are safe in a handler.
constexpr int kSlotFree = 0;
constexpr int kSlotFilling = 1;
constexpr int kSlotArmed = 2;
constexpr int kSignalSlots = 8;
constexpr std::size_t kSlotPathBytes = 4096;
static_assert(std::atomic<int>::is_always_lock_free);

struct SignalSlot {
  std::atomic<int> state{kSlotFree};
  char path[kSlotPathBytes] = {};
};
SignalSlot g_signal_slots[kSignalSlots];

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::once_flag g_handlers_once;

// Only async-signal-safe calls: unlink, sigaction, raise.
extern "C" void RemoveRegisteredFiles(int signal_number) {
  for (SignalSlot& slot : g_signal_slots) {
    if (slot.state.load() == kSlotArmed) unlink(slot.path);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  // Delivered once the handler returns and the signal is unblocked; its
  // default action then ends the process with the signal's status.
  raise(signal_number);
}

void InstallCleanupHandlers() {
  for (const int signal_number : kCleanupSignals) {
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) != 0) continue;
    const bool is_default =
        (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
    if (!is_default) continue;
    struct sigaction action {};
    action.sa_handler = RemoveRegisteredFiles;
    sigemptyset(&action.sa_mask);
    for (const int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

bool FollowSymlinks(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxSymlinks; ++hops) {
    struct stat info;
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *target = current;
      return true;
    }
    if (hops == kMaxSymlinks) break;
    // st_size is the link's length, but it may change meanwhile: grow the
    // buffer until the text fits with room to spare.
    std::string link(static_cast<std::size_t>(info.st_size) + 64, '\0');
    for (;;) {
      const ssize_t length =
          readlink(current.c_str(), link.data(), link.size());
      if (length <= 0) return false;
      if (static_cast<std::size_t>(length) < link.size()) {
        link.resize(static_cast<std::size_t>(length));
        break;
      }
      link.resize(link.size() * 2);
    }
    current = link[0] == '/' ? link : FolderOf(current) + link;
  }
  return false;
}

int OpenExistingForWriting(const std::string& path) {
  return OpenRetrying(path.c_str(), O_WRONLY, 0);
}

int OpenForWritingInPlace(const std::string& path) {
  return OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

CreateOutcome CreateNewFile(const std::string& path, const std::string& like,
                            int* descriptor) {
  *descriptor = -1;
  struct stat old_info;
  const bool copy = !like.empty() && stat(like.c_str(), &old_info) == 0;
  // A copy starts private and opens up to the old bits, so the text is never
  // readable by more users than the old file allowed.
  const int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL,
                              copy ? 0600 : 0666);
  if (fd < 0) {
    if (errno == EEXIST) return CreateOutcome::kExists;
    if (errno == EACCES || errno == EPERM) return CreateOutcome::kDenied;
    return CreateOutcome::kFailed;
  }
  if (copy) {
    // The owner first: a change of owner may clear the set-id bits.
    struct stat new_info;
    if (fstat(fd, &new_info) == 0 && (new_info.st_uid != old_info.st_uid ||
                                      new_info.st_gid != old_info.st_gid)) {
      if (fchown(fd, old_info.st_uid, old_info.st_gid) != 0) {
        // Not the owner's to give away: at least the group, where allowed.
        [[maybe_unused]] const int ignored =
            fchown(fd, static_cast<uid_t>(-1), old_info.st_gid);
      }
    }
    [[maybe_unused]] const int ignored = fchmod(fd, old_info.st_mode & 07777);
  }
  *descriptor = fd;
  return CreateOutcome::kCreated;
}

bool TruncateFile(int descriptor) {
  int result;
  do {
    result = ftruncate(descriptor, 0);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool WriteAll(int descriptor, std::string_view data) {
  // Linux moves at most this much per call.
  constexpr std::size_t kMaxRequest = 0x7ffff000;
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t want = std::min(data.size() - done, kMaxRequest);
    const ssize_t wrote = write(descriptor, data.data() + done, want);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool CloseFile(int descriptor) {
  // Linux releases the descriptor even when close reports EINTR, so it is
  // never retried; the error itself still counts as a failure.
  return close(descriptor) == 0;
}

bool RenameOver(const std::string& from, const std::string& to, bool* denied) {
  *denied = false;
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *denied = errno == EACCES || errno == EPERM;
  return false;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

std::uint64_t UniqueNumber() {
  static std::atomic<std::uint64_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = (static_cast<std::uint64_t>(getpid()) << 32) ^
                    static_cast<std::uint64_t>(now.tv_nsec) ^
                    (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
                    (counter.fetch_add(1) * 0x9e3779b97f4a7c15ULL);
  // splitmix64's finaliser spreads the bits over the whole number.
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

int RemoveOnSignal(const std::string& path) {
  if (path.size() >= kSlotPathBytes) return -1;
  std::call_once(g_handlers_once, InstallCleanupHandlers);
  for (int i = 0; i < kSignalSlots; ++i) {
    SignalSlot& slot = g_signal_slots[i];
    int expected = kSlotFree;
    if (!slot.state.compare_exchange_strong(expected, kSlotFilling)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(kSlotArmed);
    return i;
  }
  return -1;
}

void ForgetOnSignal(int slot) {
  if (slot < 0 || slot >= kSignalSlots) return;
  g_signal_slots[slot].state.store(kSlotFree);
}

// ---- Standard descriptors ----

bool OpenClosedStandardDescriptors() {
  bool all_open = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) {
      all_open = false;
      continue;
    }
    // The lowest free number is taken, which is `fd` itself unless a lower
    // one was closed and could not be opened.
    if (opened != fd) {
      if (dup2(opened, fd) < 0) all_open = false;
      close(opened);
    }
  }
  return all_open;
}
