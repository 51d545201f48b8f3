// The measuring loop of the comparison road: the three band errors of every
// map cell against one input spectrum.
#ifndef TARVEX_APP_CELL_COMPARISON_H_
#define TARVEX_APP_CELL_COMPARISON_H_

#include <cstdint>
#include <ostream>
#include <vector>

#include "core/spectra_vfs.h"
#include "core/spectrum.h"

// Normalises `spectrum` in place as the --normalize value says: 1 by
// amplitude, 2 by flux, anything else not at all.
void NormalizeSpectrum(int normalize, Spectrum* spectrum);

// Which loop measures the cells. Both give the same bytes in every output,
// console text and record: kPlain is the straightforward one, a cell at a
// time; kFast streams the source records in their order in memory and
// measures eight at once, one per vector lane, on several threads, where
// the processor has AVX2, and is kPlain elsewhere. kFast shows the loop's
// messages, in cell order, when the loop ends rather than as it goes.
enum class CellLoop { kFast, kPlain };

// The least work (cells, or visits of source records) kFast gives one
// thread, so that small maps stay on one.
inline constexpr std::uint64_t kMinCellShare = 16384;

// The result table and the band maxima of one comparison.
struct CellErrors {
  // Three floats per map cell, in cell order: e3, e2, e1 of a measured
  // cell, all three finite and at least 0, or -1, -1, -1 for a cell without
  // a result.
  std::vector<float> table;
  // The largest e1, e2 and e3 over the measured cells, starting from 0, so
  // always finite: the errors of a cell without a result enter none of them.
  float max1 = 0.0f;
  float max2 = 0.0f;
  float max3 = 0.0f;
};

// Measures `input` (already normalised) against every cell of `map`, with
// the results of visiting the cells in order. A cell with m_Id 0 has no result.
// Otherwise its m_Index k selects source record k when 0 <= k <
// source.GetNumSpectra(); any other k logs "SOM index to source spectra out of
// range k / S\n" through LogMessage into `log` (may be null) and has no result.
// A selected record is normalised in place in the source store's memory, at
// every visit, as `normalize` says (1 by amplitude, 2 by flux, anything else
// not at all), and then e1, e2, e3 are the sums over bins 0-161, 162-323 and
// 324-485 of (input bin - source bin)^2, each a single-precision sum in
// ascending bin order. A cell whose three errors are not all finite (a NaN
// or an infinity in any band, as a corrupt record gives) has no result and
// none of its errors enters the maxima, so the maxima and the other cells
// are as if it were empty, except that its visit still normalises its
// record as above.
//
// `min_share` sets how finely kFast splits the work (tests lower it to
// split small maps); the results do not depend on it.
//
// REQUIRES: both stores hold records. `result` is overwritten.
void CompareCells(const Spectrum& input, SpectraVFS& map, SpectraVFS& source,
                  int normalize, std::ostream* log, CellErrors* result,
                  CellLoop loop = CellLoop::kFast,
                  std::uint64_t min_share = kMinCellShare);

#endif  // TARVEX_APP_CELL_COMPARISON_H_
