// tarvex with the work split into a given number of parts: the first
// argument is the part count for testing (0 = as the machine decides), the
// rest is tarvex's own command line. For tests only.
#include <cstdlib>
#include <cstring>

#include "app/tarvex_main.h"
#include "core/parallel_tasks.h"

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] < '0' || argv[1][0] > '9') return 2;
  SetPartCountForTesting(
      static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)));
  // The program name stands where the count stood.
  argv[1] = argv[0];
  return TarvexMain(argc - 1, argv + 1);
}
