// The message that ends a run whose memory ran out.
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

#endif  // TARVEX_APP_OUT_OF_MEMORY_H_
