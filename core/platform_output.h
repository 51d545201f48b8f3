// The steps of replacing an output file whole: a new file created beside
// the target, written, closed and renamed over it; and the plain opens for
// files that are written in place. Descriptors are plain file descriptors;
// every call retries what an interrupting signal cut short.
#ifndef TARVEX_CORE_PLATFORM_OUTPUT_H_
#define TARVEX_CORE_PLATFORM_OUTPUT_H_

#include <cstdint>
#include <string>
#include <string_view>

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
