// The steps of replacing an output file whole: a new file created beside
// the target, written, closed and renamed over it; and the plain opens for
// files that are written in place. Descriptors are plain file descriptors.
// Opens, writes and truncations are retried when a signal interrupts them;
// a close never is (Linux releases the descriptor even then), and a rename
// or a removal that a signal cuts short fails.
#ifndef TARVEX_CORE_PLATFORM_OUTPUT_H_
#define TARVEX_CORE_PLATFORM_OUTPUT_H_

#include <cstdint>
#include <string>
#include <string_view>

// A file as the system knows it, whatever its names.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Sets `*identity` to the file open on `descriptor`. Returns false when the
// descriptor cannot be examined.
bool IdentifyOpenFile(int descriptor, FileIdentity* identity);

enum class OpenOutcome {
  kOpened,
  kMissing,  // nothing has that name
  kFailed,   // there is something, and it cannot be opened for writing
};

// Opens what `path` names for writing as it is: nothing is created,
// emptied or otherwise changed. The open does not wait, except for a FIFO
// that has no reader yet, which is waited for as a plain open waits (and
// found to be a FIFO once open). On kOpened, `*descriptor` is the open
// descriptor (blocking, as a plain open gives it) and `*regular` tells
// whether it is a regular file; otherwise `*descriptor` is -1. A folder, a
// socket, a read-only file give kFailed.
OpenOutcome OpenForWriting(const std::string& path, int* descriptor,
                           bool* regular);

enum class CreateOutcome {
  kCreated,
  kExists,  // a file of that name is there already
  kDenied,  // the folder does not allow a new file (no permission)
  kFailed,  // any other failure (missing folder, no space, ...)
};

// Creates the new file `path`, which must not exist yet, and opens it for
// writing into `*descriptor`. With `like` -1 the file gets what a plain
// create gives (0666 less the umask). Otherwise it takes the permission bits,
// and where the system allows the owner and group, of the file open on the
// descriptor `like`; failing to copy them does not fail the create.
CreateOutcome CreateNewFile(const std::string& path, int like, int* descriptor);

// Empties the open file. Returns false on failure.
bool TruncateFile(int descriptor);

// Writes all of `data` at the file's position, retrying partial writes and
// waiting on a non-blocking descriptor that is full. Returns false at the
// first failure (no space, a file-size limit, a pipe without reader, ...).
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

#endif  // TARVEX_CORE_PLATFORM_OUTPUT_H_
