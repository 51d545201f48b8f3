// tarvex: compares one spectrum with every cell of a self-organising map,
// or measures how source spectra moved between two maps.
#include <fstream>

#include "app/comparison.h"
#include "app/options.h"
#include "app/vector_field.h"
#include "app/version.h"
#include "core/log.h"

int main(int argc, char** argv) {
  // Unusable when it cannot be created; the messages still reach the console.
  std::ofstream program_log("tarvex_log.txt");
  LogMessage("Welcome to Tarvex " + ProgramVersionString + " !\n\n\n",
             &program_log, true);
  LogMessage(
      "Does a global comparison, one FITS/CSV file with a spectrum with many "
      "spectra from a given SOM.\n",
      &program_log, true);

  Options options;
  const int decision = ParseOptions(argc, argv, &program_log, &options);
  if (decision != kContinueRun) return decision;
  LogParameters(options, &program_log);

  if (!options.m1.empty() && !options.m2.empty()) {
    return RunVectorField(options, &program_log);
  }
  return RunComparison(options, &program_log);
}
