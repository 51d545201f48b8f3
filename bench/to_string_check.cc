// to_string_check: compares ToString(float) with the C library's "%.6g" of
// the value widened to double (what a default-state std::ostringstream
// writes) for every float in a range of bit patterns, on a few threads.
// A one-off proof for the formatting fast path, too slow for a unit test.
//
// Usage: to_string_check [all]
//   without an argument: every float whose magnitude lies in [2^-16, 2^21),
//   both signs (the fast path's range and a margin); "all": all 2^32 words.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/helpers.h"

namespace {

std::atomic<std::uint64_t> g_mismatches{0};

void CheckRange(std::uint64_t first, std::uint64_t end) {
  char expected[64];
  for (std::uint64_t word = first; word < end; ++word) {
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(word));
    std::snprintf(expected, sizeof(expected), "%.6g",
                  static_cast<double>(value));
    const std::string got = ToString(value);
    if (got != expected) {
      if (g_mismatches.fetch_add(1) < 20) {
        std::fprintf(stderr, "0x%08x: got %s, expected %s\n",
                     static_cast<unsigned>(word), got.c_str(), expected);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool all = argc > 1 && std::strcmp(argv[1], "all") == 0;
  // [lo, hi) bit patterns of positive floats; the negative ones are these
  // with the sign bit set.
  const std::uint64_t lo = all ? 0 : std::uint64_t{127 - 16} << 23;
  const std::uint64_t hi = all ? 0x80000000u : std::uint64_t{127 + 21} << 23;
  const unsigned threads = 4;
  std::vector<std::thread> pool;
  for (int sign = 0; sign < 2; ++sign) {
    const std::uint64_t base = sign ? 0x80000000u : 0;
    const std::uint64_t step = (hi - lo + threads - 1) / threads;
    for (unsigned t = 0; t < threads; ++t) {
      const std::uint64_t a = lo + t * step;
      const std::uint64_t b = std::min(hi, a + step);
      pool.emplace_back(CheckRange, base + a, base + b);
    }
    for (std::thread& th : pool) th.join();
    pool.clear();
  }
  std::printf("%llu floats checked, %llu mismatches\n",
              static_cast<unsigned long long>(2 * (hi - lo)),
              static_cast<unsigned long long>(g_mismatches.load()));
  return g_mismatches.load() == 0 ? 0 : 1;
}
