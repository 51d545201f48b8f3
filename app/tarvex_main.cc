#include "app/tarvex_main.h"

#include <fstream>
#include <new>
#include <string>

#include "app/comparison.h"
#include "app/exit_status.h"
#include "app/options.h"
#include "app/out_of_memory.h"
#include "app/run_file_clash.h"
#include "app/vector_field.h"
#include "app/version.h"
#include "core/log.h"
#include "core/platform_console.h"
#include "core/platform_signals.h"

int TarvexMain(int argc, char** argv) {
  // First of all, so that no file of the run takes the number of a closed
  // standard stream and receives its text.
  OpenClosedStandardDescriptors();
  // Before anything else allocates: without room for this, even the throw
  // of std::bad_alloc could end the process.
  if (!SetAsideOutOfMemoryReserve()) {
    WriteOutOfMemoryLine(nullptr);
    return kExitFailure;
  }
  // Before any file is written: a signal that ends the run removes the
  // new output files, and a file-size limit fails a write instead of
  // ending the run.
  SetUpSignals();

  // Opened inside the handler's reach, since opening allocates the buffer;
  // unusable when it cannot be created, and the messages still reach the
  // console.
  std::ofstream program_log;
  try {
    program_log.open(kProgramLogName);
    LogMessage(
        std::string("Welcome to Tarvex ") + ProgramVersionString + " !\n\n\n",
        &program_log, true);
    LogMessage(
        "Does a global comparison, one FITS/CSV file with a spectrum with "
        "many spectra from a given SOM.\n",
        &program_log, true);

    Options options;
    const int decision = ParseOptions(argc, argv, &program_log, &options);
    if (decision != kContinueRun) return decision;
    LogParameters(options, &program_log);

    if (!options.m1.empty() && !options.m2.empty()) {
      return RunVectorField(options, &program_log);
    }
    return RunComparison(options, &program_log);
  } catch (const std::bad_alloc&) {
    // Thrown on this thread or handed back from a worker by RunParallel.
    // The roads write their output files last, so none has been touched.
    LogOutOfMemory(&program_log);
    return kExitFailure;
  }
}
