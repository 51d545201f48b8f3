#include "app/out_of_memory.h"

#include <charconv>
#include <cstring>
#include <new>
#include <string_view>

#include "core/log.h"
#include "core/platform_console.h"

namespace {

constexpr char kOutOfMemoryText[] = "Error: Out of memory.\n";

}  // namespace

std::size_t FormatOutOfMemoryLine(const SystemTime& time,
                                  char (&buffer)[kOutOfMemoryLineSize]) {
  // The six fields of GetTimeString, each of at most five digits and
  // followed by its separator, then a blank and the text: 59 bytes at most.
  char* out = buffer;
  char* const end = buffer + kOutOfMemoryLineSize;
  const std::uint16_t fields[] = {time.month, time.day,    time.year,
                                  time.hour,  time.minute, time.second};
  const char separators[] = {'/', '/', ' ', ':', ':', '>'};
  for (int i = 0; i < 6; ++i) {
    out = std::to_chars(out, end, fields[i]).ptr;
    *out++ = separators[i];
  }
  *out++ = ' ';
  std::memcpy(out, kOutOfMemoryText, sizeof(kOutOfMemoryText) - 1);
  out += sizeof(kOutOfMemoryText) - 1;
  return static_cast<std::size_t>(out - buffer);
}

void LogOutOfMemory(std::ostream* log) {
  try {
    LogMessage(kOutOfMemoryText, log, true);
    return;
  } catch (const std::bad_alloc&) {
    // LogMessage builds its strings before it writes anything, so nothing
    // of the line is out yet.
  }
  char line[kOutOfMemoryLineSize];
  const std::size_t length = FormatOutOfMemoryLine(GetSystemTimeUtc(), line);
  ConsoleWrite(std::string_view(line, length));
  if (log != nullptr) {
    log->write(line, static_cast<std::streamsize>(length));
    log->flush();
  }
}
