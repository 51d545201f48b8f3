// Input files held open by their descriptor: opened once without waiting,
// looked at through that descriptor, read from it, and named to other code
// by a path that leads to that very descriptor ("/proc/self/fd/N"), so that
// no other file can take its place between the look and the read. A memory
// file, held the same way, can take in what a stream such as standard input
// gives.
#ifndef TARVEX_CORE_PLATFORM_INPUT_FILE_H_
#define TARVEX_CORE_PLATFORM_INPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Which file a descriptor or a path leads to.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// How an open of an input file ended.
enum class InputOpen {
  kOpened,
  // The open would have to wait (a device that is busy): something is
  // there, but it is no file that opens at once.
  kWouldWait,
  // The path names something that is no regular file (a FIFO, device,
  // socket or folder); it was left unopened, since opening some devices
  // does something (a tape rewinds).
  kNotRegular,
  // Anything else: missing, not permitted, a name too long ...
  kFailed,
};

// One open, read-only descriptor, closed when the object goes.
class InputFile {
 public:
  // Holds no file.
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile();

  // Opens the regular file `path` read-only and non-blocking, so that the
  // open never waits. A path that names no regular file is not opened
  // (kNotRegular); one swapped for a FIFO after that look opens at once and
  // is then no regular file. Symbolic links are followed. `*how` (may be null)
  // says how it ended; the returned object holds no file unless it is kOpened.
  static InputFile Open(const std::string& path, InputOpen* how = nullptr);

  // A second descriptor of standard input, which shares its position, or
  // no file when descriptor 0 is closed.
  static InputFile StandardInput();

  // A new, empty memory file, open for writing by Append. Throws
  // std::bad_alloc when the system has no memory for it; holds no file
  // when it cannot be made for another reason (no descriptor free).
  static InputFile NewMemoryFile();

  bool is_open() const { return m_Fd >= 0; }
  // What fstat said of the descriptor when it was opened. REQUIRES: is_open().
  bool regular() const { return m_Regular; }
  FileIdentity identity() const { return m_Identity; }

  // A path that opens the file this descriptor holds, whatever happens to
  // the names it was reached by: "/proc/self/fd/N" (at most 24 bytes).
  // Valid while the object holds the file. REQUIRES: is_open().
  std::string ProcPath() const;

  // Reads up to `bytes` bytes from the descriptor's position on, retrying
  // interrupted and partial reads. Returns the count, less than `bytes` only
  // at the end of the file or on a read error (`*failed` then set, when not
  // null).
  std::size_t Read(void* buffer, std::size_t bytes, bool* failed = nullptr);

  // Reads up to `bytes` bytes from the file's first byte on into `buffer`,
  // without moving the position, retrying interrupted reads. Returns the
  // count, less than `bytes` for a shorter file or on a read error.
  std::size_t ReadFirst(void* buffer, std::size_t bytes) const;

  // Reads the whole file from its first byte into `bytes`, without moving
  // the position. Returns false on a read error (with what was read so
  // far). Throws std::bad_alloc when `bytes` cannot grow.
  bool ReadWhole(std::string* bytes) const;

  // Appends `bytes` bytes to a memory file. Throws std::bad_alloc when the
  // write fails for want of memory or space (ENOMEM, ENOSPC, EFBIG,
  // EDQUOT); returns false on any other failure.
  bool Append(const void* buffer, std::size_t bytes);

  // Forbids any further change of a memory file, so that what was copied
  // into it is what is read. Returns false when the seals cannot be set.
  bool Seal();

 private:
  explicit InputFile(int fd);

  int m_Fd = -1;
  bool m_Regular = false;
  FileIdentity m_Identity;
};

#endif  // TARVEX_CORE_PLATFORM_INPUT_FILE_H_
