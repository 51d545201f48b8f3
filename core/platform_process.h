// What the process learns of its machine: the UTC clock and the processors
// it may run on.
#ifndef TARVEX_CORE_PLATFORM_PROCESS_H_
#define TARVEX_CORE_PLATFORM_PROCESS_H_

#include <cstdint>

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

// The number of threads this process can run at once: the processors it
// may use (taskset and container CPU sets count); at least 1.
unsigned HardwareThreads();

#endif  // TARVEX_CORE_PLATFORM_PROCESS_H_
