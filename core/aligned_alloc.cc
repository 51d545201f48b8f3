#include "core/aligned_alloc.h"

#include <cstring>

#include "core/platform_heap.h"

namespace {

// Room behind the aligned pointer: at least size + 16 bytes of every block
// lie behind it.
constexpr std::uint64_t kBlockExtra = 32;

AlignedBlockTable& ProcessTable() {
  // Never destroyed: blocks may be given back during static destruction.
  static AlignedBlockTable* table = new AlignedBlockTable;
  return *table;
}

}  // namespace

AlignedBlockTable::~AlignedBlockTable() { HeapRelease(m_Slots); }

bool AlignedBlockTable::Grow() {
  const std::uint64_t new_capacity = m_Capacity * 2;
  auto* slots = static_cast<std::uintptr_t*>(
      HeapAllocate(new_capacity * sizeof(std::uintptr_t), true));
  if (slots == nullptr) return false;
  // Entries keep their slot numbers; the upper half starts empty.
  std::memcpy(slots, m_Slots, m_Capacity * sizeof(std::uintptr_t));
  HeapRelease(m_Slots);
  m_Slots = slots;
  m_Capacity = new_capacity;
  return true;
}

void* AlignedBlockTable::Alloc(std::uint64_t size) {
  if (m_Slots == nullptr) {
    m_Slots = static_cast<std::uintptr_t*>(
        HeapAllocate(m_Capacity * sizeof(std::uintptr_t), true));
    if (m_Slots == nullptr) return nullptr;
  }
  if (size > UINT64_MAX - kBlockExtra) return nullptr;
  void* block = HeapAllocate(size + kBlockExtra, false);
  if (block == nullptr) return nullptr;
  const auto b = reinterpret_cast<std::uintptr_t>(block);
  // Heap blocks start on multiples of 16, so this adds 0 or 16 and lands on
  // a multiple of 32.
  const std::uintptr_t p = b + (b % 32);
  const std::uint64_t h = p / 32;

  std::uint64_t n = 0;
  std::uint64_t s;
  for (;;) {
    s = (h + n) % m_Capacity;
    ++n;
    if (n > m_Capacity && !Grow()) {
      HeapRelease(block);
      return nullptr;
    }
    if (m_Slots[s] == 0) break;
  }
  m_Slots[s] = b;
  ++m_Used;
  return reinterpret_cast<void*>(p);
}

void AlignedBlockTable::Free(void* p) {
  if (p == nullptr || m_Slots == nullptr) return;
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  const std::uint64_t j = address / 32;
  for (std::uint64_t i = 0; i < m_Capacity; ++i) {
    std::uintptr_t& slot = m_Slots[(j + i) % m_Capacity];
    // Unsigned: an empty slot or a block above p gives a huge difference.
    if (address - slot < 32) {
      HeapRelease(reinterpret_cast<void*>(slot));
      slot = 0;
      --m_Used;
      return;
    }
  }
}

void* AllocAligned(std::uint64_t size) { return ProcessTable().Alloc(size); }

void FreeAligned(void* p) { ProcessTable().Free(p); }
