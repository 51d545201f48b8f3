// tarvex with the work split into a given number of parts, for tests only:
//   tarvex_parts PARTS [--fail-worker-allocations] TARVEX-ARGUMENTS...
// PARTS is the part count for testing (0 = as the machine decides). With
// --fail-worker-allocations every operator new and every block of the heap
// layer on a thread other than the one that runs main throws
// std::bad_alloc, as when memory runs out inside a part that runs on a
// thread of its own.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/tarvex_main.h"
#include "core/heap_buffer.h"
#include "core/parallel_tasks.h"
#include "tests/app/failing_allocator.h"

namespace {

std::atomic<bool> g_fail_worker_allocations{false};
std::thread::id g_main_thread;

bool AllocationFails() {
  return g_fail_worker_allocations.load(std::memory_order_relaxed) &&
         std::this_thread::get_id() != g_main_thread;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] < '0' || argv[1][0] > '9') return 2;
  SetPartCountForTesting(
      static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)));
  int skip = 1;
  if (argc > 2 && std::strcmp(argv[2], "--fail-worker-allocations") == 0) {
    g_main_thread = std::this_thread::get_id();
    g_fail_worker_allocations.store(true);
    SetHeapFailureForTesting(AllocationFails);
    skip = 2;
  }
  // The program name stands where the last driver argument stood.
  argv[skip] = argv[0];
  return TarvexMain(argc - skip, argv + skip);
}
