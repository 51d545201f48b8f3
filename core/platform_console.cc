#include "core/platform_console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

std::ostream* g_console_stream = nullptr;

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

bool IsOpenForWriting(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0) return false;
  const int access = flags & O_ACCMODE;
  return access == O_WRONLY || access == O_RDWR;
}

int StandardDescriptorNamed(const std::string& path) {
  struct stat named;
  if (stat(path.c_str(), &named) != 0) return -1;
  for (int fd = 1; fd <= 2; ++fd) {
    struct stat open_file;
    if (fstat(fd, &open_file) != 0 || open_file.st_dev != named.st_dev ||
        open_file.st_ino != named.st_ino) {
      continue;
    }
    if (IsOpenForWriting(fd)) return fd;
  }
  return -1;
}
