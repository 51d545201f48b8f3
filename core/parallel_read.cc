#include "core/parallel_read.h"

#include <algorithm>
#include <vector>

#include "core/parallel_tasks.h"
#include "core/platform.h"

namespace {

// Slices of big reads end on 2 MiB boundaries of `dest`, so that no huge
// page is cleared by two threads.
constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;
// ReadAt takes a size_t; requests stay well inside it.
constexpr std::uint64_t kMostPerCall = std::uint64_t{1} << 30;

std::uint64_t ReadSlice(std::FILE* file, std::uint64_t offset,
                        std::uint64_t bytes, std::uint8_t* dest) {
  std::uint64_t done = 0;
  while (done < bytes) {
    const std::uint64_t want = std::min(bytes - done, kMostPerCall);
    const std::size_t got = ReadAt(file, offset + done, dest + done,
                                   static_cast<std::size_t>(want));
    done += got;
    if (got != want) break;
  }
  return done;
}

}  // namespace

std::uint64_t ReadFileParallel(std::FILE* file, std::uint64_t offset,
                               std::uint64_t bytes, std::uint8_t* dest,
                               std::uint64_t min_slice) {
  const unsigned parts = PartCount(bytes, min_slice);
  if (parts == 1) return ReadSlice(file, offset, bytes, dest);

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
    got[t] = ReadSlice(file, offset + bounds[t], bounds[t + 1] - bounds[t],
                       dest + bounds[t]);
  });
  std::uint64_t total = 0;
  for (std::uint64_t g : got) total += g;
  return total;
}
