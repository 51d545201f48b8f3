// The vector-field road: how far and in which direction each source
// spectrum moved from one map to another.
#ifndef TARVEX_APP_VECTOR_FIELD_H_
#define TARVEX_APP_VECTOR_FIELD_H_

#include <ostream>
#include <vector>

#include "app/options.h"
#include "core/spectra_vfs.h"

// For two maps of n = c * c cells each (record i is column i mod c, row
// i / c), fills `field` with 5 floats per source index k = 0 .. n - 1:
// x1, y1 (the cell that holds k in map1), dx = x2 - x1, dy = y2 - y1 and
// sqrt(dx * dx + dy * dy). All five are 0 when no cell of map2 holds k. When
// several cells of a map hold k, the one with the highest record index
// counts. Only m_Index of the map records is read; -1 means no spectrum.
//
// Returns true when the field was computed. Returns false with `field` left
// as it was when a map holds no records, the counts differ, n is not a
// square, or a cell's m_Index is below -1 or not below n. Returns false with
// `field` emptied when map2 holds a source index that no cell of map1 holds.
bool CalculateVectorField(SpectraVFS& map1, SpectraVFS& map2,
                          std::vector<float>& field);

// Opens the maps options.m1 and options.m2 read-only, calculates the vector
// field and writes two files in the working directory, named from the file
// name of options.outfile: base + "_vectorfield" + ext with "dx,dy" lines and
// base + "_distancefield" + ext with the lengths, one line per source index.
// Every message goes through LogMessage into `program_log` (may be null)
// with a time stamp. Returns kExitSuccess when both files were written whole;
// kExitFailure when the counts differ, the calculation is refused (no file
// is written then) or a file cannot be created or fully written.
int RunVectorField(const Options& options, std::ostream* program_log);

#endif  // TARVEX_APP_VECTOR_FIELD_H_
