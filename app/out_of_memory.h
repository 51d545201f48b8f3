// The message that ends a run whose memory ran out, and the memory set
// aside so that the run can end that way.
#ifndef TARVEX_APP_OUT_OF_MEMORY_H_
#define TARVEX_APP_OUT_OF_MEMORY_H_

#include <cstddef>
#include <ostream>

#include "core/platform_process.h"

// The line "Error: Out of memory.\n" behind the time stamp of `time`, as
// LogMessage writes it, put into `buffer` without touching the heap.
// Returns its length. kOutOfMemoryLineSize is always room enough.
inline constexpr std::size_t kOutOfMemoryLineSize = 64;
std::size_t FormatOutOfMemoryLine(const SystemTime& time,
                                  char (&buffer)[kOutOfMemoryLineSize]);

// Logs "Error: Out of memory.\n" through LogMessage into `log` (may be
// null) with a time stamp. When that itself runs out of memory (it builds
// strings), the same line is written to the console and to `log` from a
// buffer on the stack instead, so it arrives whatever memory is left.
void LogOutOfMemory(std::ostream* log);

// Writes the line of LogOutOfMemory from a buffer on the stack alone, to the
// console and to `log` (may be null), touching no heap memory.
void WriteOutOfMemoryLine(std::ostream* log);

// Throwing std::bad_alloc takes heap memory of its own, and when the C++
// runtime could not set aside its emergency store at start (an address-space
// limit just above what the program's libraries take), a heap that is used
// up ends the process in std::terminate instead of the run in the
// out-of-memory message. This sets aside a block of the heap and installs a
// new-handler that gives it back and throws std::bad_alloc when an
// allocation fails. Returns false, and installs nothing, when not even the
// block is to be had: the caller should then end the run with
// WriteOutOfMemoryLine. Call it once, before the run allocates.
bool SetAsideOutOfMemoryReserve();

#endif  // TARVEX_APP_OUT_OF_MEMORY_H_
