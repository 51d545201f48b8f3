// The console and the standard descriptors. The console is standard error;
// standard output carries only the command line's usage and version texts.
#ifndef TARVEX_CORE_PLATFORM_CONSOLE_H_
#define TARVEX_CORE_PLATFORM_CONSOLE_H_

#include <ostream>
#include <string>
#include <string_view>

// Writes `text` to the console verbatim. The console is standard error,
// unbuffered, unless a test has redirected it with SetConsoleStream.
void ConsoleWrite(std::string_view text);

// Sends console text to `stream` instead of standard error; null restores
// standard error. Returns the previous stream (null for standard error).
std::ostream* SetConsoleStream(std::ostream* stream);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed: 0 for
// reading, 1 and 2 for writing. Call it before any file is opened, so that
// no file the program opens takes the number of a standard stream and
// receives its text. Returns false when a closed one could not be opened
// (it stays closed then).
bool OpenClosedStandardDescriptors();

// True when `descriptor` is open, for writing (alone or with reading).
bool IsOpenForWriting(int descriptor);

// Returns 1 when `path`, once its symbolic links are followed, names the
// very file that standard output is open on (the same device and inode:
// a regular file named by its own path, or what /dev/stdout leads to) and
// standard output is open for writing; otherwise 2 when the same holds for
// standard error; otherwise -1. Looks at the path without opening it, and
// allocates nothing. Whether a path names a descriptor rather than a file
// is FollowSymlinksToDescriptor's to say.
int StandardDescriptorNamed(const std::string& path);

#endif  // TARVEX_CORE_PLATFORM_CONSOLE_H_
