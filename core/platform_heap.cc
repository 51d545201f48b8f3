#include "core/platform_heap.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Blocks of this size or more are mapped directly, at the start of a
// 2 MiB-aligned run marked for transparent huge pages: a dump file of a
// gigabyte then faults in as 2 MiB pages instead of a quarter of a million
// 4 KiB ones.
constexpr std::size_t kMappedThreshold = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Every block carries this header in the 32 bytes before it, so that
// HeapRelease knows how the block was obtained.
struct BlockHeader {
  void* base;         // what malloc or mmap returned
  std::size_t length; // the mapping's length; 0 for a malloc block
};
constexpr std::size_t kHeaderSpace = 32;
static_assert(sizeof(BlockHeader) <= kHeaderSpace);

BlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(block) -
                                        sizeof(BlockHeader));
}

void* MapBlock(std::size_t size) {
  if (size > SIZE_MAX - 3 * kHugePage) return nullptr;
  // The header and the block start a 2 MiB-aligned run of whole huge pages,
  // all of it advised, its last page included: a part of a huge page left
  // out of the advice (or a header on a page of its own) would fault in as
  // 4 KiB pages.
  const std::size_t span =
      (kHeaderSpace + size + kHugePage - 1) & ~(kHugePage - 1);
  const std::size_t length = span + kHugePage;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const std::uintptr_t aligned =
      (reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1) &
      ~(kHugePage - 1);
  // A hint only: without huge pages the block still works.
  madvise(reinterpret_cast<void*>(aligned), span, MADV_HUGEPAGE);
  void* block = reinterpret_cast<void*>(aligned + kHeaderSpace);
  *HeaderOf(block) = BlockHeader{base, length};
  return block;  // fresh anonymous pages are zero-filled
}

}  // namespace

void* HeapAllocate(std::size_t size, bool zero_fill) {
  if (size >= kMappedThreshold) return MapBlock(size);
  if (size > SIZE_MAX - kHeaderSpace) return nullptr;
  void* base = zero_fill ? std::calloc(1, size + kHeaderSpace)
                         : std::malloc(size + kHeaderSpace);
  if (base == nullptr) return nullptr;
  void* block = static_cast<char*>(base) + kHeaderSpace;
  *HeaderOf(block) = BlockHeader{base, 0};
  return block;
}

void HeapRelease(void* block) {
  if (block == nullptr) return;
  const BlockHeader header = *HeaderOf(block);
  if (header.length == 0) {
    std::free(header.base);
  } else {
    munmap(header.base, header.length);
  }
}
