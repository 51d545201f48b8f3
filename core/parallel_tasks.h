// Splitting work across the machine's processors.
#ifndef TARVEX_CORE_PARALLEL_TASKS_H_
#define TARVEX_CORE_PARALLEL_TASKS_H_

#include <cstdint>
#include <functional>

// The most parts PartCount hands out, however many processors there are:
// beyond this the memory, not the processors, sets the pace.
inline constexpr unsigned kMostParts = 16;

// How many parts to split `work` units into: one per hardware thread, at
// most kMostParts, and fewer when parts would hold less than `min_part`
// units. Always at least 1. While a part count is set for testing, that
// count instead, at most `work` and at least 1.
unsigned PartCount(std::uint64_t work, std::uint64_t min_part);

// For tests only: from now on PartCount gives `parts` (capped by the work)
// whatever the processors and min_part, and RunParallel runs its tasks on
// at most `parts` threads, which may be more than the processors. 0 turns
// this off again. Set it while no RunParallel runs.
void SetPartCountForTesting(unsigned parts);

// The first unit of part `part` when `total` units are split into `parts`
// near-equal contiguous parts; PartBegin(total, parts, parts) is `total`.
// REQUIRES: 0 < parts and part <= parts.
std::uint64_t PartBegin(std::uint64_t total, unsigned parts, unsigned part);

// Runs task(0) .. task(count - 1) side by side and returns when all have
// finished, on n = min(count, HardwareThreads()) threads (with a part
// count set for testing, that count instead of HardwareThreads()): the
// calling thread and n - 1 started ones, so with one processor no thread
// is started. Task t runs on thread t mod n, thread 0 being the calling
// thread. The tasks of a thread that cannot be started run on the calling
// thread, so the tasks always run, each once.
//
// A task may throw. Then the tasks not yet begun are skipped, and once
// every begun task has finished, the exception of the lowest-numbered
// task that threw is rethrown on the calling thread.
void RunParallel(unsigned count, const std::function<void(unsigned)>& task);

#endif  // TARVEX_CORE_PARALLEL_TASKS_H_
