// The comparison road: one input spectrum measured against every cell of a
// map, written as the colour file.
#ifndef TARVEX_APP_COMPARISON_H_
#define TARVEX_APP_COMPARISON_H_

#include <ostream>

#include "app/options.h"

// Loads the spectrum options.fitsfile (as FITS, else as ".csv" text),
// normalises it as options.normalize says, opens the map
// options.somdumpfile and the source spectra options.sourcedumpfile
// read-only, and writes options.outfile: one line per map cell with the
// three band errors (bands 3, 2, 1) scaled by the largest band maximum, or
// "-1.0,-1.0,-1.0" for a cell without a result. Source records that a cell
// holds are normalised in place in the store's memory at every visit; the
// dump files are never written.
//
// Every message goes through LogMessage into `program_log` (may be null)
// with a time stamp. Returns kExitSuccess when the colour file was written
// whole (WriteTextFile replaces it); kExitFailure when options.outfile is
// the same file as the spectrum (a file opened to read it, or the file
// behind standard input), a dump file, a store log or the program log, or
// the spectrum is a store log or the program log (both refused after the
// spectrum's files are opened, before any store is opened or anything is
// parsed), the input spectrum cannot be loaded, a
// store holds no records, the source store holds at least as many records
// as the map, or the colour file cannot be created or fully written.
int RunComparison(const Options& options, std::ostream* program_log);

#endif  // TARVEX_APP_COMPARISON_H_
