// Owning arrays of plain values in blocks of the heap layer (HeapAllocate):
// arrays of 1 MiB or more are backed by transparent huge pages, so touching
// them costs one page fault per 2 MiB, and pages never touched cost nothing.
#ifndef TARVEX_CORE_HEAP_BUFFER_H_
#define TARVEX_CORE_HEAP_BUFFER_H_

#include <cstddef>
#include <type_traits>
#include <utility>

// Returns a block from HeapAllocate for `count` values of `value_bytes`
// bytes each, zero-filled when `zero_fill`, or null for a count of 0.
// Throws std::bad_alloc when the size overflows or the heap cannot supply
// the block; before that, like operator new, it calls the new-handler, if
// one is installed, after each failure and tries again.
void* AllocateHeapValues(std::size_t count, std::size_t value_bytes,
                         bool zero_fill);

// For tests only: while `fails` is set, AllocateHeapValues asks it before
// each block, on whichever thread allocates, and throws std::bad_alloc when
// it returns true, as when the heap has no block to give. `fails` must not
// allocate. Null turns this off.
void SetHeapFailureForTesting(bool (*fails)());

// An array of `size()` values of T that owns its block. Moving hands the
// block over and leaves the source empty; copying is not allowed. Pointers
// into the array stay valid until it is destroyed, reset or assigned to.
template <typename T>
class HeapBuffer {
  static_assert(std::is_trivially_copyable_v<T> &&
                    std::is_trivially_destructible_v<T>,
                "a HeapBuffer holds plain values, never constructed or "
                "destroyed");

 public:
  HeapBuffer() = default;
  // `count` values: zeros with `zero_fill` (which touches no page of a
  // large array, since fresh mapped pages are zero), otherwise undefined.
  // Throws std::bad_alloc when no memory is to be had.
  explicit HeapBuffer(std::size_t count, bool zero_fill = false)
      : m_Data(
            static_cast<T*>(AllocateHeapValues(count, sizeof(T), zero_fill))),
        m_Size(count) {}

  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;
  HeapBuffer(HeapBuffer&& other) noexcept
      : m_Data(std::exchange(other.m_Data, nullptr)),
        m_Size(std::exchange(other.m_Size, 0)) {}
  HeapBuffer& operator=(HeapBuffer&& other) noexcept {
    if (this != &other) {
      Reset();
      m_Data = std::exchange(other.m_Data, nullptr);
      m_Size = std::exchange(other.m_Size, 0);
    }
    return *this;
  }
  ~HeapBuffer() { Reset(); }

  // Gives the block back; the array is then empty.
  void Reset();

  T* data() { return m_Data; }
  const T* data() const { return m_Data; }
  std::size_t size() const { return m_Size; }
  bool empty() const { return m_Size == 0; }
  // REQUIRES: i < size().
  T& operator[](std::size_t i) { return m_Data[i]; }
  const T& operator[](std::size_t i) const { return m_Data[i]; }
  T* begin() { return m_Data; }
  T* end() { return m_Data + m_Size; }
  const T* begin() const { return m_Data; }
  const T* end() const { return m_Data + m_Size; }

 private:
  T* m_Data = nullptr;
  std::size_t m_Size = 0;
};

// Gives a block from AllocateHeapValues back; null does nothing.
void ReleaseHeapValues(void* block);

template <typename T>
void HeapBuffer<T>::Reset() {
  ReleaseHeapValues(m_Data);
  m_Data = nullptr;
  m_Size = 0;
}

#endif  // TARVEX_CORE_HEAP_BUFFER_H_
