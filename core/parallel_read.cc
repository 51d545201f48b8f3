#include "core/parallel_read.h"

#include <algorithm>
#include <vector>

#include "core/parallel_tasks.h"
#include "core/platform_files.h"

namespace {

// Slices of big reads end on 2 MiB boundaries of `dest`, so that no huge
// page is cleared by two threads.
constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;
// ReadAt takes a whole slice at once: it splits and retries by itself.
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t),
              "64-bit sizes are required");

}  // namespace

std::uint64_t ReadFileParallel(std::FILE* file, std::uint64_t offset,
                               std::uint64_t bytes, std::uint8_t* dest,
                               std::uint64_t min_slice) {
  const unsigned parts = PartCount(bytes, min_slice);
  if (parts == 1) return ReadAt(file, offset, dest, bytes);

  const auto base = reinterpret_cast<std::uintptr_t>(dest);
  std::vector<std::uint64_t> bounds(parts + 1);
  for (unsigned t = 0; t <= parts; ++t) {
    std::uint64_t bound = PartBegin(bytes, parts, t);
    if (t != 0 && t != parts && bytes / parts >= 8 * kHugePage) {
      bound = ((base + bound + kHugePage - 1) & ~(kHugePage - 1)) - base;
    }
    bounds[t] = std::min(bound, bytes);
  }
  std::vector<std::uint64_t> got(parts, 0);
  RunParallel(parts, [&](unsigned t) {
    got[t] = ReadAt(file, offset + bounds[t], dest + bounds[t],
                    bounds[t + 1] - bounds[t]);
  });
  std::uint64_t total = 0;
  for (std::uint64_t g : got) total += g;
  return total;
}
