#include "core/platform_heap.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace {

// Blocks of this size or more are mapped directly, at the start of a
// 2 MiB-aligned run marked for transparent huge pages: a dump file of a
// gigabyte then faults in as 2 MiB pages instead of a quarter of a million
// 4 KiB ones.
constexpr std::size_t kMappedThreshold = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A malloc block carries its base in the 32 bytes before it, so that
// HeapRelease can give it back.
constexpr std::size_t kHeaderSpace = 32;

void** BaseOf(void* block) {
  return reinterpret_cast<void**>(static_cast<char*>(block) - sizeof(void*));
}

// A mapped block has nothing of ours in front of it or behind it: a header
// inside its run would make a block of n huge pages take n + 1 of them, and
// one on a page of its own before the run would cost a fault of its own.
// Its mapping is listed here instead, in a table of malloc memory that is
// never given back (blocks may be released during static destruction).
struct Mapping {
  std::uintptr_t block;  // the 2 MiB-aligned start of the block
  void* base;            // what mmap returned
  std::size_t length;    // the mapping's length
};

constinit std::mutex g_mappings_mutex;
Mapping* g_mappings = nullptr;
std::size_t g_mapping_count = 0;
std::size_t g_mapping_capacity = 0;

// Lists a mapping; false when the table cannot grow.
bool AddMapping(const Mapping& mapping) {
  const std::lock_guard<std::mutex> lock(g_mappings_mutex);
  if (g_mapping_count == g_mapping_capacity) {
    const std::size_t capacity =
        g_mapping_capacity == 0 ? 64 : 2 * g_mapping_capacity;
    auto* grown = static_cast<Mapping*>(
        std::realloc(g_mappings, capacity * sizeof(Mapping)));
    if (grown == nullptr) return false;
    g_mappings = grown;
    g_mapping_capacity = capacity;
  }
  g_mappings[g_mapping_count++] = mapping;
  return true;
}

// Takes the mapping of `block` off the list into *mapping; false when
// `block` is not a mapped block. Searched from the end, where the latest
// blocks lie, since blocks mostly go back in the reverse order of their
// making.
bool TakeMapping(std::uintptr_t block, Mapping* mapping) {
  const std::lock_guard<std::mutex> lock(g_mappings_mutex);
  for (std::size_t i = g_mapping_count; i-- > 0;) {
    if (g_mappings[i].block == block) {
      *mapping = g_mappings[i];
      g_mappings[i] = g_mappings[--g_mapping_count];
      return true;
    }
  }
  return false;
}

void* MapBlock(std::size_t size) {
  if (size > SIZE_MAX - 3 * kHugePage) return nullptr;
  // The block starts a 2 MiB-aligned run of whole huge pages, all of it
  // advised, its last page included: a part of a huge page left out of the
  // advice would fault in as 4 KiB pages. The mapping is one huge page
  // longer than the run, so that the run fits wherever mmap puts it.
  const std::size_t span = (size + kHugePage - 1) & ~(kHugePage - 1);
  const std::size_t length = span + kHugePage;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const std::uintptr_t aligned =
      (reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1) &
      ~(kHugePage - 1);
  if (!AddMapping(Mapping{aligned, base, length})) {
    munmap(base, length);
    return nullptr;
  }
  // A hint only: without huge pages the block still works.
  madvise(reinterpret_cast<void*>(aligned), span, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);  // fresh pages are zero-filled
}

}  // namespace

void* HeapAllocate(std::size_t size, bool zero_fill) {
  if (size >= kMappedThreshold) return MapBlock(size);
  if (size > SIZE_MAX - kHeaderSpace) return nullptr;
  void* base = zero_fill ? std::calloc(1, size + kHeaderSpace)
                         : std::malloc(size + kHeaderSpace);
  if (base == nullptr) return nullptr;
  void* block = static_cast<char*>(base) + kHeaderSpace;
  *BaseOf(block) = base;
  return block;
}

void HeapRelease(void* block) {
  if (block == nullptr) return;
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  // A malloc block may start on a huge-page boundary too; the table tells.
  Mapping mapping;
  if (address % kHugePage == 0 && TakeMapping(address, &mapping)) {
    munmap(mapping.base, mapping.length);
  } else {
    std::free(*BaseOf(block));
  }
}
