// Splitting work across the machine's processors.
#ifndef TARVEX_CORE_PARALLEL_TASKS_H_
#define TARVEX_CORE_PARALLEL_TASKS_H_

#include <cstdint>
#include <functional>
#include <string>

// The most parts PartCount hands out, however many processors there are:
// beyond this the memory, not the processors, sets the pace.
inline constexpr unsigned kMostParts = 16;

// How many parts to split `work` units into: one per hardware thread, at
// most kMostParts, and fewer when parts would hold less than `min_part`
// units. Always at least 1.
unsigned PartCount(std::uint64_t work, std::uint64_t min_part);

// The first unit of part `part` when `total` units are split into `parts`
// near-equal contiguous parts; PartBegin(total, parts, parts) is `total`.
// REQUIRES: 0 < parts and part <= parts.
std::uint64_t PartBegin(std::uint64_t total, unsigned parts, unsigned part);

// Runs task(0) .. task(count - 1) side by side, each on its own thread, and
// returns when all have finished. The calling thread runs task 0, and also
// every task whose thread could not be started, so the tasks always run.
// Tasks must not throw.
void RunParallel(unsigned count, const std::function<void(unsigned)>& task);

// Builds the text of items 0 .. count - 1 side by side: the items are split
// into PartCount(count, min_part) contiguous parts, each part's call
// append(begin, end, &text) appends the text of items begin .. end - 1 to a
// string of its own, and the parts are joined in order. The result is the
// text one call append(0, count, &text) would give. `append` runs on
// several threads at once and must not throw.
std::string BuildTextInParts(
    std::uint64_t count, std::uint64_t min_part,
    const std::function<void(std::uint64_t, std::uint64_t, std::string*)>&
        append);

#endif  // TARVEX_CORE_PARALLEL_TASKS_H_
