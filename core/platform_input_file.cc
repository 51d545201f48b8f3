/*
 * Wraps one owned read descriptor in a movable InputFile that closes it on destruction or
 * move-assignment, leaving a moved-from object at -1. Files come from a named regular path, a
 * duplicate of standard input, or an anonymous memory file. A memory file is filled with Append,
 * which moves the descriptor's position to its end, so its content is read back with ReadFirst or
 * ReadWhole, which read at fixed offsets and leave the position alone. Seal goes last, since it
 * forbids any further write.
 */
#include "core/platform_input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include "core/platform_posix.h"

InputFile::InputFile(int fd) : m_Fd(fd) {
  struct stat info;
  if (fstat(fd, &info) == 0) {
    m_Regular = S_ISREG(info.st_mode);
    m_Identity.device = static_cast<std::uint64_t>(info.st_dev);
    m_Identity.inode = static_cast<std::uint64_t>(info.st_ino);
  }
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_Fd(other.m_Fd),
      m_Regular(other.m_Regular),
      m_Identity(other.m_Identity) {
  other.m_Fd = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    // Closing the held descriptor first keeps it from leaking; the self check keeps a self-move
    // from closing the very descriptor it would keep.
    if (m_Fd >= 0) close(m_Fd);
    m_Fd = other.m_Fd;
    m_Regular = other.m_Regular;
    m_Identity = other.m_Identity;
    other.m_Fd = -1;
  }
  return *this;
}

InputFile::~InputFile() {
  if (m_Fd >= 0) close(m_Fd);
}

InputFile InputFile::Open(const std::string& path, InputOpen* how) {
  struct stat named;
  // The look before opening rejects a named FIFO or device without opening it; a path that cannot
  // be examined falls through to the open, whose failure then reports why.
  if (stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    if (how != nullptr) *how = InputOpen::kNotRegular;
    return InputFile();
  }
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (how != nullptr) {
    if (fd >= 0) {
      *how = InputOpen::kOpened;
    } else {
      *how = errno == EAGAIN || errno == EWOULDBLOCK ? InputOpen::kWouldWait
                                                     : InputOpen::kFailed;
    }
  }
  return fd < 0 ? InputFile() : InputFile(fd);
}

InputFile InputFile::StandardInput() {
  // The copy is numbered 3 or above and closed on exec, so destroying the InputFile never closes
  // descriptor 0 itself.
  const int fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
  return fd < 0 ? InputFile() : InputFile(fd);
}

InputFile InputFile::NewMemoryFile() {
  const int fd = memfd_create("tarvex-input", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  // Only a lack of memory becomes bad_alloc; any other failure gives an empty InputFile.
  if (fd < 0 && errno == ENOMEM) throw std::bad_alloc();
  return fd < 0 ? InputFile() : InputFile(fd);
}

std::string InputFile::ProcPath() const {
  return "/proc/self/fd/" + std::to_string(m_Fd);
}

std::size_t InputFile::Read(void* buffer, std::size_t bytes, bool* failed) {
  if (failed != nullptr) *failed = false;
  std::size_t done = 0;
  while (done < bytes) {
    const std::size_t want = std::min(bytes - done, kMaxRequest);
    const ssize_t got = read(m_Fd, static_cast<char*>(buffer) + done, want);
    if (got < 0 && errno == EINTR) continue;
    // At end of file `failed` stays false, so a short count with `failed` false means the data ran
    // out.
    if (got < 0 && failed != nullptr) *failed = true;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t InputFile::ReadFirst(void* buffer, std::size_t bytes) const {
  std::size_t done = 0;
  while (done < bytes) {
    const std::size_t want = std::min(bytes - done, kMaxRequest);
    const ssize_t got = pread(m_Fd, static_cast<char*>(buffer) + done, want,
                              static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool InputFile::ReadWhole(std::string* bytes) const {
  bytes->clear();
  char chunk[65536];
  std::uint64_t offset = 0;
  // The loop stops once the offset no longer fits in off_t, and reading on past that point returns
  // false.
  while (offset <= static_cast<std::uint64_t>(LLONG_MAX)) {
    const ssize_t got =
        pread(m_Fd, chunk, sizeof(chunk), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(chunk, static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return false;
}

bool InputFile::Append(const void* buffer, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const std::size_t want = std::min(bytes - done, kMaxRequest);
    const ssize_t wrote =
        write(m_Fd, static_cast<const char*>(buffer) + done, want);
    if (wrote < 0 && errno == EINTR) continue;
    // Running out of room is reported as bad_alloc, as NewMemoryFile does for ENOMEM; any other
    // write error returns false.
    if (wrote < 0 && (errno == ENOMEM || errno == ENOSPC || errno == EFBIG ||
                      errno == EDQUOT)) {
      throw std::bad_alloc();
    }
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool InputFile::Seal() {
  return fcntl(m_Fd, F_ADD_SEALS,
               F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}
