// Looking at paths and reading input files: a path's status, symbolic
// links followed, regular files opened for reading without waiting, and
// reads at 64-bit positions.
#ifndef TARVEX_CORE_PLATFORM_FILES_H_
#define TARVEX_CORE_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// What a path names, following symbolic links. Examining a path never opens
// it, so a FIFO or a device is safe to look at.
struct PathStatus {
  bool exists = false;   // false also when the path cannot be examined
  bool regular = false;  // a regular file
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  unsigned permissions = 0;  // the permission bits (07777 at most)
  std::uint64_t size_bytes = 0;
};
PathStatus GetPathStatus(const std::string& path);

// Sets `*target` to what `path` finally names once the symbolic links it is
// (or leads to) are followed: the path the last link points at, relative to
// that link's folder. The result may name no existing file (a dangling
// link). A path that is no link gives itself. Returns false when the links
// do not end (a loop, or more than 40) or a link cannot be read.
bool FollowSymlinks(const std::string& path, std::string* target);

// FollowSymlinks, except that it stops at an entry of this process's own
// descriptor folder in /proc, however that is reached ("/dev/stdout",
// "/dev/fd/2", "/proc/self/fd/1", "/proc/<this pid>/fd/1",
// "/proc/thread-self/fd/1", a link to any of them, ...). Such an entry names
// the open descriptor, not the file behind it: `*descriptor` is set to its
// number and `*target` to the entry's path. Otherwise `*descriptor` is -1
// and `*target` is what FollowSymlinks gives. Returns false as
// FollowSymlinks does.
bool FollowSymlinksToDescriptor(const std::string& path, std::string* target,
                                int* descriptor);

// Opens the regular file at `path` for reading as raw bytes, like
// std::fopen(path, "rb"). Returns null when the path cannot be opened or
// names anything but a regular file. The open never waits: a path swapped
// for a FIFO or a device after a look at it is opened without blocking,
// found to be no regular file and closed unread. The caller closes a
// returned file with std::fclose.
std::FILE* OpenRegularFileForReading(const std::string& path);

// Sets the stream's position with a 64-bit offset, as fseek does. Returns
// true on success.
bool Seek64(std::FILE* file, std::int64_t offset, int whence);

// Reads up to `bytes` bytes of `file` from byte `offset` into `buffer`
// without moving the stream's position, so several threads may read one
// file at once. Retries partial and interrupted reads; returns the number of
// bytes read, which is less than `bytes` only at the end of the file or on a
// read error.
std::size_t ReadAt(std::FILE* file, std::uint64_t offset, void* buffer,
                   std::size_t bytes);

#endif  // TARVEX_CORE_PLATFORM_FILES_H_
