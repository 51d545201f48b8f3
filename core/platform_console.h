// The console and the standard descriptors. The console is standard error;
// standard output carries only the command line's usage and version texts.
#ifndef TARVEX_CORE_PLATFORM_CONSOLE_H_
#define TARVEX_CORE_PLATFORM_CONSOLE_H_

#include <ostream>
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

#endif  // TARVEX_CORE_PLATFORM_CONSOLE_H_
