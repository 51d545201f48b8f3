// The vector-field road: how far and in which direction each source
// spectrum moved from one map to another.
#ifndef TARVEX_APP_VECTOR_FIELD_H_
#define TARVEX_APP_VECTOR_FIELD_H_

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "app/options.h"
#include "core/spectra_vfs.h"
#include "core/text_parts.h"

// The least work, in cells, source indices or text lines, that the road
// hands to one thread: below this a thread costs more than it saves.
inline constexpr std::uint64_t kVectorFieldMinPart = 16384;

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
//
// The work is split into parts of at least `min_part` cells or source
// indices that run side by side; the result and `field` are the same for
// every min_part (tests pass small ones to split small maps). The two stores
// are only read, from several threads at once.
bool CalculateVectorField(SpectraVFS& map1, SpectraVFS& map2,
                          std::vector<float>& field,
                          std::uint64_t min_part = kVectorFieldMinPart);

// The texts of the two output files for `field` (5 values per source index,
// as CalculateVectorField fills it), one line per source index in order:
// ToString(length) + "\n" for the distance-field file, ToString(dx) + "," +
// ToString(dy) + "\n" for the vector-field file. Built side by side in parts
// of at least `min_part` lines; the text is the same for every min_part.
// Throw std::bad_alloc when no memory is to be had for the text.
TextParts DistanceFieldParts(std::span<const float> field,
                             std::uint64_t min_part = kVectorFieldMinPart);
TextParts VectorFieldParts(std::span<const float> field,
                           std::uint64_t min_part = kVectorFieldMinPart);
// The same texts, joined into one string.
std::string DistanceFieldText(const std::vector<float>& field,
                              std::uint64_t min_part = kVectorFieldMinPart);
std::string VectorFieldText(const std::vector<float>& field,
                            std::uint64_t min_part = kVectorFieldMinPart);

// Opens the maps options.m1 and options.m2 read-only, calculates the vector
// field and writes two files in the working directory, named from the file
// name of options.outfile (its folder part plays no part, also not in the
// extension: "res.d/vf" gives "vf_vectorfield"): base + "_vectorfield" + ext
// with "dx,dy" lines and base + "_distancefield" + ext with the lengths, one
// line per source index, each replaced whole (OutputFile). Both new files
// are written before either is put in place, so memory that runs out
// leaves both files as they were; a file that cannot be written does not
// keep the other from being written.
// Every message goes through LogMessage into `program_log` (may be null)
// with a time stamp. Returns kExitSuccess when both files were written whole;
// kExitFailure when a field file would be a map, a store log or the program
// log, or the two field files would be one file ("Error: Output files
// VECTOR and DISTANCE are the same file.": refused before a map is opened,
// and again on what their Prepare opened, before either is put in place),
// the counts differ, the calculation is refused (no file is written then)
// or a file cannot be created or fully written.
int RunVectorField(const Options& options, std::ostream* program_log);

#endif  // TARVEX_APP_VECTOR_FIELD_H_
