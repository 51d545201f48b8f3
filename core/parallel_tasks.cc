#include "core/parallel_tasks.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform.h"

unsigned PartCount(std::uint64_t work, std::uint64_t min_part) {
  const unsigned most = std::min(HardwareThreads(), kMostParts);
  const std::uint64_t fit = work / std::max<std::uint64_t>(min_part, 1);
  return static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 1, most));
}

std::uint64_t PartBegin(std::uint64_t total, unsigned parts, unsigned part) {
  // Written so that nothing overflows near 2^64 units.
  const std::uint64_t share = total / parts;
  const std::uint64_t extra = total % parts;
  return share * part + std::min<std::uint64_t>(part, extra);
}

void RunParallel(unsigned count, const std::function<void(unsigned)>& task) {
  if (count == 0) return;
  std::vector<std::thread> pool;
  unsigned started = 1;
  try {
    pool.reserve(count - 1);
    for (; started < count; ++started) pool.emplace_back(task, started);
  } catch (const std::exception&) {
    // No more threads (or no room to list them): the rest run here.
  }
  task(0);
  for (unsigned t = started; t < count; ++t) task(t);
  for (std::thread& thread : pool) thread.join();
}

std::string BuildTextInParts(
    std::uint64_t count, std::uint64_t min_part,
    const std::function<void(std::uint64_t, std::uint64_t, std::string*)>&
        append) {
  const unsigned parts = PartCount(count, min_part);
  std::string text;
  if (parts == 1) {
    append(0, count, &text);
    return text;
  }
  std::vector<std::string> pieces(parts);
  RunParallel(parts, [&](unsigned t) {
    // Each part appends to a string object of its thread's own: the pieces'
    // objects lie side by side, and appending to them in place would make
    // the threads fight over the cache lines that hold their sizes.
    std::string piece;
    append(PartBegin(count, parts, t), PartBegin(count, parts, t + 1), &piece);
    pieces[t] = std::move(piece);
  });
  std::size_t size = 0;
  for (const std::string& piece : pieces) size += piece.size();
  text.reserve(size);
  for (std::string& piece : pieces) {
    text += piece;
    std::string().swap(piece);
  }
  return text;
}
