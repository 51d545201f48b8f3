// Heap blocks from the system, large ones backed by transparent huge pages.
#ifndef TARVEX_CORE_PLATFORM_HEAP_H_
#define TARVEX_CORE_PLATFORM_HEAP_H_

#include <cstddef>

// Returns a heap block of `size` bytes starting on a multiple of 16 bytes,
// or null when no memory is to be had. With `zero_fill` the block comes
// filled with zero bytes; otherwise its content is undefined. Blocks of
// 1 MiB or more start on a 2 MiB boundary and are backed by transparent huge
// pages where the system offers them, so that a first touch of a big block
// is cheap; such a block takes whole huge pages and no more, so one of
// n * 2 MiB bytes takes n of them. Thread-safe.
void* HeapAllocate(std::size_t size, bool zero_fill);

// Gives back a block from HeapAllocate. Null does nothing.
void HeapRelease(void* block);

#endif  // TARVEX_CORE_PLATFORM_HEAP_H_
