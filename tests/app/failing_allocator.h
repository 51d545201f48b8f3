// Replacements of the global operator new and delete, every form, for a test
// program that makes allocations fail on a condition of its own.
//
// The replacements are definitions, not declarations: include this header in
// exactly one source file of a program. That file defines, in an unnamed
// namespace,
//   bool AllocationFails();
// which is asked on every allocation, from any thread, and must not allocate.
// When it returns true, the allocation throws std::bad_alloc (the nothrow
// forms return null); otherwise the block comes from malloc.
#ifndef TARVEX_TESTS_APP_FAILING_ALLOCATOR_H_
#define TARVEX_TESTS_APP_FAILING_ALLOCATOR_H_

#include <cstdlib>
#include <new>

namespace {

bool AllocationFails();

void* Allocate(std::size_t size) {
  if (AllocationFails()) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
// The forms that return null on failure, so that every block from malloc
// goes back through free.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

#endif  // TARVEX_TESTS_APP_FAILING_ALLOCATOR_H_
