// Pairwise down-sampling of a reader's input samples into a record's bins.
#ifndef TARVEX_IMPORT_DOWNSAMPLE_H_
#define TARVEX_IMPORT_DOWNSAMPLE_H_

#include <cstdint>

#include "core/spectrum.h"

// Halves the `count` samples `passes` times, each pass replacing every pair
// of neighbours by its mean in single precision (an odd last sample is
// dropped), then copies what is left into spectrum->m_Values[0..] and sets
// the entries after it, up to `bins`, to 0. Entries from `bins` on and every
// other field of the record are left alone.
//
// `samples` is scratch: the passes overwrite it in place.
// REQUIRES: `samples` holds `count` valid entries; `bins` <=
// Spectrum::kNumBins.
//
// Does nothing at all when `samples` or `spectrum` is null, count <= 1,
// bins == 0, count < bins, passes == 0, or count / 2^passes > bins.
// With more than 63 passes nothing is left of the samples: bins 0 to bins-1
// are set to 0.
void DownsamplePairwise(float* samples, std::uint64_t count, Spectrum* spectrum,
                        std::uint64_t bins, std::uint64_t passes);

#endif  // TARVEX_IMPORT_DOWNSAMPLE_H_
