/*
 * Reads the UTC clock into calendar fields and counts the processors the process may run on.
 */
#include "core/platform_process.h"

#include <sched.h>

#include <algorithm>
#include <ctime>
#include <thread>

SystemTime GetSystemTimeUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // tm_year counts from 1900 and tm_mon from 0, so tm_year 100 and tm_mon 0 become year 2000,
  // month 1.
  return SystemTime{static_cast<std::uint16_t>(utc.tm_year + 1900),
                    static_cast<std::uint16_t>(utc.tm_mon + 1),
                    static_cast<std::uint16_t>(utc.tm_mday),
                    static_cast<std::uint16_t>(utc.tm_hour),
                    static_cast<std::uint16_t>(utc.tm_min),
                    static_cast<std::uint16_t>(utc.tm_sec)};
}

unsigned HardwareThreads() {
  // The processors this process may run on, which can be fewer than the
  // machine has.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // Used when the affinity mask cannot be read or is empty; hardware_concurrency may return 0,
  // hence the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}
