/*
 * Computes and applies the bin statistics of a Spectrum record. CalculateFlux and CalculateMinMax
 * fill m_Flux, m_Min and m_Max. Both normalizations recompute them before dividing the bins, so
 * callers need not call them first. CheckConsistency only reads fields, and AmplitudeWarning
 * builds the console text that NormalizeByAmplitude prints.
 */
#include "core/spectrum.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/platform_console.h"

Spectrum::Spectrum() { Clear(); }

void Spectrum::Clear() {
  std::memset(m_Values, 0, sizeof(m_Values));
  m_Min = 0.0f;
  m_Max = 1.0f;
  m_Index = -1;
  m_SamplesRead = 0;
  m_Id = 0;
  m_Type = 0;
  m_Z = 0.0;
  m_Flux = 0.0f;
  m_BadPixelFlag = 0;
}

void Spectrum::CalculateMinMax() {
  float min = std::numeric_limits<float>::max();
  float max = -std::numeric_limits<float>::max();
  for (std::size_t i = 0; i < kNumBins; ++i) {
    const float v = m_Values[i];
    // If every bin is NaN, m_Min ends as the largest float and m_Max as its negative.
    if (v < min) min = v;
    if (v > max) max = v;
  }
  m_Min = min;
  m_Max = max;
}

void Spectrum::CalculateFlux() {
  double sum = 0.0;
  for (std::size_t i = 0; i < kNumBins; ++i) sum += m_Values[i];
  m_Flux = static_cast<float>(sum);
}

void Spectrum::NormalizeByAmplitude() {
  CalculateFlux();
  CalculateMinMax();
  const float range = m_Max - m_Min;
  if (range <= 0.0f) {
    ConsoleWrite(AmplitudeWarning(*this));
    return;
  }
  // Bins are scaled, not shifted: with min -1 and max 3 the range is 4, and the bins end between
  // -0.25 and 0.75.
  for (std::size_t i = 0; i < kNumBins; ++i) m_Values[i] /= range;
}

void Spectrum::NormalizeByFlux() {
  CalculateFlux();
  if (m_Flux <= 0.0f) return;
  // Scales the bin sum to 1000: a sum of 250 gives a divisor of 0.25, so each bin is multiplied by
  // 4.
  const double divisor = static_cast<double>(m_Flux) * 0.001;
  for (std::size_t i = 0; i < kNumBins; ++i) {
    m_Values[i] = static_cast<float>(static_cast<double>(m_Values[i]) / divisor);
  }
  CalculateMinMax();
}

bool Spectrum::IsEmpty() const { return m_Id == 0; }

bool Spectrum::CheckConsistency() const {
  if (!std::isfinite(m_Min) || !std::isfinite(m_Max) || !std::isfinite(m_Z) ||
      !std::isfinite(m_Flux)) {
    return false;
  }
  for (std::size_t i = 0; i < kNumBins; ++i) {
    const float v = m_Values[i];
    if (!std::isfinite(v)) return false;
    if (std::fabs(static_cast<double>(v)) > 1e12) return false;
  }
  return true;
}

std::string AmplitudeWarning(const Spectrum& spectrum) {
  // Large enough for the widest %f of a float (39 digits before the point).
  char text[128];
  std::snprintf(text, sizeof(text),
                "warning spectrum %" PRIu64 " has min=max=%f\n", spectrum.m_Id,
                static_cast<double>(spectrum.m_Min));
  return text;
}
