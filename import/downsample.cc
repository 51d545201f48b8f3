#include "import/downsample.h"

void DownsamplePairwise(float* samples, std::uint64_t count, Spectrum* spectrum,
                        std::uint64_t bins, std::uint64_t passes) {
  if (samples == nullptr || spectrum == nullptr) return;
  if (count <= 1 || bins == 0 || count < bins || passes == 0) return;
  // count / 2^passes, without a shift by 64 or more: past 63 passes the
  // quotient is 0 for every count.
  const std::uint64_t kept = passes < 64 ? count >> passes : 0;
  if (kept > bins) return;

  // Once nothing is left, further passes change nothing.
  for (std::uint64_t pass = 0; pass < passes && count > 0; ++pass) {
    for (std::uint64_t k = 0; 2 * k + 1 < count; ++k) {
      samples[k] = (samples[2 * k] + samples[2 * k + 1]) * 0.5f;
    }
    count /= 2;
  }

  for (std::uint64_t i = 0; i < count; ++i) spectrum->m_Values[i] = samples[i];
  for (std::uint64_t i = count; i < bins; ++i) spectrum->m_Values[i] = 0.0f;
}
