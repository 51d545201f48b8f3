#include "core/parallel_tasks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform_process.h"

namespace {

// The part count set for testing; 0 when none is.
std::atomic<unsigned> g_parts_for_testing{0};

}  // namespace

unsigned PartCount(std::uint64_t work, std::uint64_t min_part) {
  const unsigned forced = g_parts_for_testing.load(std::memory_order_relaxed);
  if (forced != 0) {
    return static_cast<unsigned>(std::clamp<std::uint64_t>(work, 1, forced));
  }
  const unsigned most = std::min(HardwareThreads(), kMostParts);
  const std::uint64_t fit = work / std::max<std::uint64_t>(min_part, 1);
  return static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 1, most));
}

void SetPartCountForTesting(unsigned parts) {
  g_parts_for_testing.store(parts, std::memory_order_relaxed);
}

std::uint64_t PartBegin(std::uint64_t total, unsigned parts, unsigned part) {
  // Written so that nothing overflows near 2^64 units.
  const std::uint64_t share = total / parts;
  const std::uint64_t extra = total % parts;
  return share * part + std::min<std::uint64_t>(part, extra);
}

void RunParallel(unsigned count, const std::function<void(unsigned)>& task) {
  if (count == 0) return;
  const unsigned forced = g_parts_for_testing.load(std::memory_order_relaxed);
  const unsigned threads =
      std::min(count, forced != 0 ? forced : HardwareThreads());

  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  unsigned error_task = count;
  std::exception_ptr error;
  auto run = [&](unsigned t) {
    // After a failure the run is lost: skip what has not begun.
    if (failed.load(std::memory_order_relaxed)) return;
    try {
      task(t);
    } catch (...) {
      // Holding the exception copies nothing, so this works with no
      // memory left.
      const std::lock_guard<std::mutex> lock(error_mutex);
      if (t < error_task) {
        error_task = t;
        error = std::current_exception();
      }
      failed.store(true, std::memory_order_relaxed);
    }
  };
  // Lane `lane` is tasks lane, lane + threads, lane + 2 * threads ...: each
  // thread runs its own lane, so which thread runs a task does not depend
  // on timing.
  auto run_lane = [&](unsigned lane) {
    for (unsigned t = lane; t < count; t += threads) {
      run(t);
      if (count - t <= threads) break;
    }
  };

  std::vector<std::thread> pool;
  try {
    pool.reserve(threads - 1);
    for (unsigned lane = 1; lane < threads; ++lane) {
      pool.emplace_back(run_lane, lane);
    }
  } catch (const std::exception&) {
    // No more threads (or no room to list them).
  }
  run_lane(0);
  // The lanes of the threads that could not be started run here.
  for (auto lane = static_cast<unsigned>(pool.size()) + 1; lane < threads;
       ++lane) {
    run_lane(lane);
  }
  for (std::thread& thread : pool) thread.join();
  if (error) std::rethrow_exception(error);
}
