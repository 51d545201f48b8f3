#include "app/out_of_memory.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "core/log.h"
#include "core/platform_console.h"

namespace {

constexpr char kOutOfMemoryText[] = "Error: Out of memory.\n";

// Enough for the exception and the strings of the message; below malloc's
// mapping threshold, so that it is given back into the heap, where the next
// small allocations find it.
constexpr std::size_t kReserveBytes = std::size_t{64} << 10;

std::atomic<void*> g_reserve{nullptr};

void GiveBackReserveAndThrow() {
  std::free(g_reserve.exchange(nullptr));
  throw std::bad_alloc();
}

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
  WriteOutOfMemoryLine(log);
}

void WriteOutOfMemoryLine(std::ostream* log) {
  char line[kOutOfMemoryLineSize];
  const std::size_t length = FormatOutOfMemoryLine(GetSystemTimeUtc(), line);
  ConsoleWrite(std::string_view(line, length));
  if (log != nullptr) {
    log->write(line, static_cast<std::streamsize>(length));
    log->flush();
  }
}

bool SetAsideOutOfMemoryReserve() {
  void* reserve = std::malloc(kReserveBytes);
  if (reserve == nullptr) return false;
  std::free(g_reserve.exchange(reserve));
  std::set_new_handler(GiveBackReserveAndThrow);
  return true;
}
