// Reading a large part of a file with several threads at once.
//
// A single read() of a gigabyte keeps one processor busy copying from the
// page cache and clearing fresh pages; slices read side by side by their own
// threads finish several times sooner on a machine with several cores. The
// bytes that arrive are the same either way.
#ifndef TARVEX_CORE_PARALLEL_READ_H_
#define TARVEX_CORE_PARALLEL_READ_H_

#include <cstdint>
#include <cstdio>

// No slice of a read is smaller than this by default, so small reads stay
// on one thread.
inline constexpr std::uint64_t kMinReadSlice = std::uint64_t{32} << 20;

// Reads `bytes` bytes of `file` from byte `offset` into `dest`, split into
// contiguous slices (see PartCount) that are read at the same time. The
// stream's position is neither used nor moved. Returns the number of bytes
// that arrived, summed over the slices: `bytes` on success, less when the
// file ends early or a read fails (the content of `dest` beyond what
// arrived is then undefined).
std::uint64_t ReadFileParallel(std::FILE* file, std::uint64_t offset,
                               std::uint64_t bytes, std::uint8_t* dest,
                               std::uint64_t min_slice = kMinReadSlice);

#endif  // TARVEX_CORE_PARALLEL_READ_H_
