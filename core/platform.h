// Everything that touches the operating system: the console, the UTC clock,
// heap blocks, 64-bit file positions and positioned reads. No other file includes OS headers.
#ifndef TARVEX_CORE_PLATFORM_H_
#define TARVEX_CORE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

// Writes `text` to the console verbatim. The console is standard error,
// unbuffered, unless a test has redirected it with SetConsoleStream.
void ConsoleWrite(std::string_view text);

// Sends console text to `stream` instead of standard error; null restores
// standard error. Returns the previous stream (null for standard error).
std::ostream* SetConsoleStream(std::ostream* stream);

struct SystemTime {
  std::uint16_t year;
  std::uint16_t month;   // 1 to 12
  std::uint16_t day;     // 1 to 31
  std::uint16_t hour;    // 0 to 23
  std::uint16_t minute;  // 0 to 59
  std::uint16_t second;  // 0 to 60
};

// The current date and time in UTC.
SystemTime GetSystemTimeUtc();

// Returns a heap block of `size` bytes starting on a multiple of 16 bytes,
// or null when no memory is to be had. With `zero_fill` the block comes
// filled with zero bytes; otherwise its content is undefined. Large blocks
// are backed by transparent huge pages where the system offers them, so that
// a first touch of a big block is cheap.
void* HeapAllocate(std::size_t size, bool zero_fill);

// Gives back a block from HeapAllocate. Null does nothing.
void HeapRelease(void* block);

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

// Seeks and tells with 64-bit positions. Seek64 returns true on success;
// Tell64 returns -1 on failure.
bool Seek64(std::FILE* file, std::int64_t offset, int whence);
std::int64_t Tell64(std::FILE* file);

// Reads up to `bytes` bytes of `file` from byte `offset` into `buffer`
// without moving the stream's position, so several threads may read one
// file at once. Retries partial and interrupted reads; returns the number of
// bytes read, which is less than `bytes` only at the end of the file or on a
// read error.
std::size_t ReadAt(std::FILE* file, std::uint64_t offset, void* buffer,
                   std::size_t bytes);

// The number of threads this process can run at once: the processors it
// may use; at least 1.
unsigned HardwareThreads();

// ---- Input files opened without waiting ----
// Looking at a path (GetPathStatus) never opens it; this opens only regular
// files, and never waits even when the path was swapped for a FIFO or a
// device after the look.

// Opens the regular file at `path` for reading as raw bytes, like
// std::fopen(path, "rb"). Returns null when the path cannot be opened or
// names anything but a regular file: a FIFO or device is opened without
// waiting, found to be no regular file and closed unread. The caller closes
// a returned file with std::fclose.
std::FILE* OpenRegularFileForReading(const std::string& path);

// ---- Output files replaced whole ----
// The steps of writing an output file to a new file beside it and renaming
// that over the target, and of removing such a file when a signal ends the
// run. Descriptors are plain file descriptors; every call retries what an
// interrupting signal cut short.

// Sets `*target` to what `path` finally names once the symbolic links it is
// (or leads to) are followed: the path the last link points at, relative to
// that link's folder. The result may name no existing file (a dangling
// link). A path that is no link gives itself. Returns false when the links
// do not end (a loop, or more than 40) or a link cannot be read.
bool FollowSymlinks(const std::string& path, std::string* target);

// Opens the existing file `path` for writing without creating, emptying or
// otherwise changing it. Returns the descriptor, or -1 when it cannot be
// opened for writing.
int OpenExistingForWriting(const std::string& path);

// Opens `path` for writing as a plain open does: a missing file is created
// (0666 less the umask), an existing regular file is emptied, a device or a
// FIFO is opened as it is. Returns the descriptor, or -1 on failure.
int OpenForWritingInPlace(const std::string& path);

enum class CreateOutcome {
  kCreated,
  kExists,  // a file of that name is there already
  kDenied,  // the folder does not allow a new file (no permission)
  kFailed,  // any other failure (missing folder, no space, ...)
};

// Creates the new file `path`, which must not exist yet, and opens it for
// writing into `*descriptor`. With `like` empty the file gets what a plain
// create gives (0666 less the umask). Otherwise it takes the permission bits,
// and where the system allows the owner and group, of the existing file
// `like`; failing to copy them does not fail the create.
CreateOutcome CreateNewFile(const std::string& path, const std::string& like,
                            int* descriptor);

// Empties the open file. Returns false on failure.
bool TruncateFile(int descriptor);

// Writes all of `data` at the file's position, retrying partial writes.
// Returns false at the first failure (no space, a file-size limit, ...).
bool WriteAll(int descriptor, std::string_view data);

// Closes `descriptor`. Returns false when the close reports an error (a
// write that failed late, on some file systems only then).
bool CloseFile(int descriptor);

// Renames `from` over `to` in one step; `to` is replaced when it exists.
// Returns true on success; on failure `*denied` tells whether the folder
// refused it for want of permission.
bool RenameOver(const std::string& from, const std::string& to, bool* denied);

// Removes the file `path`. Returns false when it could not be removed.
bool RemoveFile(const std::string& path);

// A number that differs between calls and between processes, for naming
// new files.
std::uint64_t UniqueNumber();

// Registers `path` (up to 4095 bytes) for removal should SIGINT, SIGTERM or
// SIGHUP end the process while it is registered. The signal handler, set up
// on first use for each of those signals whose action is still the default
// (an ignored signal stays ignored, another handler stays in place), removes
// every registered path, restores the default action and raises the signal
// again, so the process still ends with that signal's status. Safe to call
// from several threads; up to 8 paths at once. Returns the slot to pass to
// ForgetOnSignal, or -1 when the path is too long or every slot is taken
// (the file is then not removed on a signal).
int RemoveOnSignal(const std::string& path);

// Ends the registration of slot `slot` from RemoveOnSignal; -1 does nothing.
void ForgetOnSignal(int slot);

// ---- Standard descriptors ----

// Opens /dev/null on each of descriptors 0, 1 and 2
// that is closed: 0 for reading, 1 and 2 for writing. Call it before any
// file is opened, so that no file the program opens takes the number of a
// standard stream and receives its text. Returns false when a closed one
// could not be opened (it stays closed then).
bool OpenClosedStandardDescriptors();

#endif  // TARVEX_CORE_PLATFORM_H_
