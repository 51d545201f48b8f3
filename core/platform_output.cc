#include "core/platform_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/platform_posix.h"

bool IdentifyOpenFile(int descriptor, FileIdentity* identity) {
  struct stat info;
  if (fstat(descriptor, &info) != 0) return false;
  identity->device = static_cast<std::uint64_t>(info.st_dev);
  identity->inode = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

OpenOutcome OpenForWriting(const std::string& path, int* descriptor,
                           bool* regular) {
  *descriptor = -1;
  *regular = false;
  // O_NONBLOCK: whatever the path names by now, the open returns at once.
  int fd = OpenRetrying(path.c_str(), O_WRONLY | O_NONBLOCK, 0);
  if (fd < 0 && errno == ENOENT) return OpenOutcome::kMissing;
  if (fd < 0 && errno == ENXIO) {
    // A FIFO without a reader (or a socket, or a device without its
    // driver, which fail again): waits for the reader as `> fifo` does.
    fd = OpenRetrying(path.c_str(), O_WRONLY, 0);
  }
  if (fd < 0) return OpenOutcome::kFailed;
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return OpenOutcome::kFailed;
  }
  *regular = S_ISREG(info.st_mode);
  *descriptor = fd;
  return OpenOutcome::kOpened;
}

CreateOutcome CreateNewFile(const std::string& path, int like,
                            int* descriptor) {
  *descriptor = -1;
  struct stat old_info;
  const bool copy = like >= 0 && fstat(like, &old_info) == 0;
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
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t want = std::min(data.size() - done, kMaxRequest);
    const ssize_t wrote = write(descriptor, data.data() + done, want);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor set non-blocking by someone else (a shared standard
      // output): wait until it takes more.
      pollfd ready = {descriptor, POLLOUT, 0};
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      return false;
    }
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
