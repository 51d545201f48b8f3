#include "app/options.h"

#include <tclap/CmdLine.h>

#include "app/exit_status.h"
#include "app/version.h"
#include "core/log.h"

namespace {

// Declares the command line and parses it into *parsed, whose values serve
// as the options' defaults. Lets the parser's exceptions through.
void DeclareAndParse(int argc, const char* const* argv, Options* parsed) {
  const std::string help_message =
      "examples:\n"
      "tarvex.exe -s allSpectra.bin -m sofmnet.bin -f "
      "data/0266/1d/spSpec-51630-0266-637.fit -o rgbmap.txt\n";
  TCLAP::CmdLine cmd(help_message, ' ', ProgramVersionString, true);
  // Errors come to us as exceptions, and help and version end in an
  // ExitException instead of a call to exit().
  cmd.setExceptionHandling(false);

  TCLAP::ValueArg<std::string> somdumpfile(
      "m", "somdumpfile", "example: sofmnet.bin. ", false, parsed->somdumpfile,
      "SOM dump file that contains clustered map.");
  TCLAP::ValueArg<std::string> sourcedumpfile(
      "s", "sourcedumpfile", "example: allSpectra.bin. ", false,
      parsed->sourcedumpfile,
      "Source dump file that contains original spectral data.");
  TCLAP::ValueArg<std::string> fitsfile(
      "f", "fitsfile", "example: spSpec-51630-0266-637.fit ", false,
      parsed->fitsfile, "FITS/CSV file to compare.");
  TCLAP::ValueArg<std::string> outfile(
      "o", "outfile", "example: tarvexRGB.txt ", false, parsed->outfile,
      "Output text file that contains the error values.");
  TCLAP::ValueArg<int> normalize(
      "n", "normalize", "example: -n 0", false, parsed->normalize,
      "Normalize spectra 0=off, 1=by max amplitude, 2=by flux");
  TCLAP::ValueArg<std::string> m1(
      "", "m1", "example: som1.bin. ", false, parsed->m1,
      "SOM dump file 1 for vector field calculation.");
  TCLAP::ValueArg<std::string> m2(
      "", "m2", "example: som2.bin. ", false, parsed->m2,
      "SOM dump file 2 for vector field calculation.");
  cmd.add(somdumpfile);
  cmd.add(sourcedumpfile);
  cmd.add(fitsfile);
  cmd.add(outfile);
  cmd.add(normalize);
  cmd.add(m1);
  cmd.add(m2);

  cmd.parse(argc, argv);

  parsed->somdumpfile = somdumpfile.getValue();
  parsed->sourcedumpfile = sourcedumpfile.getValue();
  parsed->fitsfile = fitsfile.getValue();
  parsed->outfile = outfile.getValue();
  parsed->normalize = normalize.getValue();
  parsed->m1 = m1.getValue();
  parsed->m2 = m2.getValue();
}

}  // namespace

int ParseOptions(int argc, const char* const* argv, std::ostream* log,
                 Options* options) {
  // Parsed into a copy, so a failed parse leaves every value at its default.
  Options parsed = *options;
  try {
    DeclareAndParse(argc, argv, &parsed);
  } catch (TCLAP::ArgException& e) {
    LogMessage("error: " + e.error() + " for argument " + e.argId() + "\n", log,
               true);
    return kExitFailure;
  } catch (TCLAP::ExitException&) {
    // Only the help and version switches end the parse this way, after
    // their text is on standard output.
    return kExitSuccess;
  }
  *options = parsed;
  return kContinueRun;
}

void LogParameters(const Options& options, std::ostream* log) {
  LogMessage("Comparing with following parameters:\n", log, true);
  LogMessage("dumpfile input: " + options.sourcedumpfile + "\n", log, true);
  LogMessage("dumpfile SOM: " + options.somdumpfile + "\n", log, true);
  LogMessage("FITS/CSV file: " + options.fitsfile + "\n", log, true);
  LogMessage("out file: " + options.outfile + "\n", log, true);
  LogMessage("SOM map1 file: " + options.m1 + "\n", log, true);
  LogMessage("SOM map2 file: " + options.m2 + "\n", log, true);
}
