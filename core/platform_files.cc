#include "core/platform_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include "core/path_parts.h"
#include "core/platform_posix.h"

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

namespace {

constexpr int kMaxSymlinks = 40;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The number of the descriptor that the link `path` stands for when it is
// an entry of this process's descriptor folder (/proc/self/fd or the fd
// folder of one of its threads), or -1.
int OwnDescriptorEntry(const std::string& path) {
  const PathParts parts = SplitPath(path);
  const std::string_view name = parts.name;
  if (name.empty() || name.size() > 9 || (name[0] == '0' && name.size() > 1)) {
    return -1;
  }
  int number = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  const std::string folder =
      parts.folder.empty() ? std::string(".") : std::string(parts.folder);
  struct stat named, own;
  if (stat(folder.c_str(), &named) != 0 || !S_ISDIR(named.st_mode)) return -1;
  if (stat("/proc/self/fd", &own) == 0 && SameFile(named, own)) return number;
  // A thread's folder, /proc/<pid>/task/<tid>/fd: its task folder sits in
  // this process's task folder, and it is that task's "fd".
  struct stat task_list, tasks, fd_of_task;
  if (stat("/proc/self/task", &tasks) == 0 &&
      stat((folder + "/../..").c_str(), &task_list) == 0 &&
      SameFile(task_list, tasks) &&
      stat((folder + "/../fd").c_str(), &fd_of_task) == 0 &&
      SameFile(named, fd_of_task)) {
    return number;
  }
  return -1;
}

// FollowSymlinks; with `descriptor` given, stopping at an entry of this
// process's descriptor folder.
bool FollowLinks(const std::string& path, std::string* target,
                 int* descriptor) {
  if (descriptor != nullptr) *descriptor = -1;
  std::string current = path;
  for (int hops = 0; hops <= kMaxSymlinks; ++hops) {
    struct stat info;
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *target = current;
      return true;
    }
    if (descriptor != nullptr) {
      // Reading such a link gives the name of the file behind the
      // descriptor, which is not what the path names.
      *descriptor = OwnDescriptorEntry(current);
      if (*descriptor >= 0) {
        *target = current;
        return true;
      }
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
    current =
        link[0] == '/' ? link : std::string(SplitPath(current).folder) + link;
  }
  return false;
}

}  // namespace

bool FollowSymlinks(const std::string& path, std::string* target) {
  return FollowLinks(path, target, nullptr);
}

bool FollowSymlinksToDescriptor(const std::string& path, std::string* target,
                                int* descriptor) {
  return FollowLinks(path, target, descriptor);
}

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

bool Seek64(std::FILE* file, std::int64_t offset, int whence) {
  static_assert(sizeof(off_t) == 8, "64-bit file positions are required");
  return fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

std::size_t ReadAt(std::FILE* file, std::uint64_t offset, void* buffer,
                   std::size_t bytes) {
  const int fd = fileno(file);
  // Requests of at most kMaxRequest also keep the offset arithmetic inside
  // off_t.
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
