/*
 * Allocates and releases blocks of the heap layer for arrays of plain values. AllocateHeapValues
 * returns null for an empty request, rejects overflowing sizes, asks the test hook, then loops
 * over HeapAllocate, calling the new-handler between tries.
 */
#include "core/heap_buffer.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "core/platform_heap.h"

namespace {

std::atomic<bool (*)()> g_heap_fails_for_testing{nullptr};

}  // namespace

void* AllocateHeapValues(std::size_t count, std::size_t value_bytes,
                         bool zero_fill) {
  if (count == 0) return nullptr;
  // The product must fit in size_t: count 2^62 with value_bytes 8 exceeds SIZE_MAX / 8, so it
  // throws. A value_bytes of 0 skips the division.
  if (value_bytes != 0 && count > SIZE_MAX / value_bytes) {
    throw std::bad_alloc();
  }
  bool (*const fails)() =
      g_heap_fails_for_testing.load(std::memory_order_relaxed);
  // A forced failure throws at once, without calling the new-handler.
  if (fails != nullptr && fails()) throw std::bad_alloc();
  // As operator new does: after a failure the new-handler may make room
  // (or throw) before the next try.
  for (;;) {
    void* block = HeapAllocate(count * value_bytes, zero_fill);
    if (block != nullptr) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void ReleaseHeapValues(void* block) { HeapRelease(block); }

void SetHeapFailureForTesting(bool (*fails)()) {
  g_heap_fails_for_testing.store(fails, std::memory_order_relaxed);
}
