#include "core/platform_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/platform_posix.h"

namespace {

constexpr int kMaxSymlinks = 40;

// The folder part of `path` with its final '/', or "" for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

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
