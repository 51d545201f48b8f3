// What the platform files share among themselves. Included only by the
// core/platform_*.cc files, never by the rest of the program.
#ifndef TARVEX_CORE_PLATFORM_POSIX_H_
#define TARVEX_CORE_PLATFORM_POSIX_H_

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

// The most bytes Linux moves in one read or write call.
inline constexpr std::size_t kMaxRequest = 0x7ffff000;

// open(), retried when a signal interrupts it; never a controlling terminal,
// never inherited by a child.
inline int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

#endif  // TARVEX_CORE_PLATFORM_POSIX_H_
