// The command line: its options, their defaults, the parse and the
// parameter log.
#ifndef TARVEX_APP_OPTIONS_H_
#define TARVEX_APP_OPTIONS_H_

#include <ostream>
#include <string>

// The option values of one run, holding their defaults until a whole
// command line has been parsed without error.
struct Options {
  std::string sourcedumpfile = "allSpectra.bin";
  std::string somdumpfile = "sofmnet.bin";
  std::string fitsfile = "tarvex.fit";
  std::string outfile = "FITSfilesNUMBASrgb.txt";
  // 0 = off, 1 = by amplitude, 2 = by flux; any other value normalises
  // nothing.
  int normalize = 0;
  // Both non-empty select the vector field between the two maps.
  std::string m1;
  std::string m2;
};

// ParseOptions' result when the run goes on with the parsed options.
inline constexpr int kContinueRun = -1;

// Declares the options and parses argv (argc entries, argv[0] the program
// name). Returns kContinueRun with every value of *options replaced by the
// parsed one (or that option's default). Otherwise returns the exit status:
// kExitSuccess after the parser has printed its usage (-h, --help) or version
// (--version) text on standard output; kExitFailure after a command-line
// error, which is logged as "error: <text> for argument <id>\n" through
// LogMessage into `log` (may be null) with a time stamp. On both, *options
// is left as it was.
int ParseOptions(int argc, const char* const* argv, std::ostream* log,
                 Options* options);

// Logs "Comparing with following parameters:\n" and one line per file
// option, each through LogMessage into `log` with a time stamp.
void LogParameters(const Options& options, std::ostream* log);

#endif  // TARVEX_APP_OPTIONS_H_
