// Smooth synthetic galaxy spectra for the example data: a power-law
// continuum with a 4000 A break, emission and absorption lines, redshift and
// noise, sampled on the usual log-wavelength grid of 3900 samples.
#ifndef TARVEX_EXAMPLES_SYNTHETIC_SPECTRUM_H_
#define TARVEX_EXAMPLES_SYNTHETIC_SPECTRUM_H_

#include <cstdint>
#include <random>
#include <vector>

inline constexpr int kExampleSamples = 3900;

// A reproducible stream of random numbers: std::mt19937's sequence is fixed
// by the standard, and the conversions below are our own, so the same seed
// gives the same numbers with any standard library.
class ExampleRandom {
 public:
  explicit ExampleRandom(std::uint32_t seed) : m_Engine(seed) {}
  // Uniform in (0, 1).
  double Uniform() {
    return (static_cast<double>(m_Engine()) + 0.5) / 4294967296.0;
  }
  // Standard normal (Box-Muller).
  double Normal();

 private:
  std::mt19937 m_Engine;
};

struct SpectrumParameters {
  double amplitude;     // continuum level at 5000 A (rest frame)
  double star_forming;  // 0 .. 1: strength of the emission lines, blueness
  double age;           // 0 .. 1: strength of the break and absorption lines
  double redshift;
  double noise;  // noise sigma as a fraction of the amplitude
};

// The observed wavelength in Angstrom of sample i (log10 step 1e-4 from
// 3800 A).
double SampleWavelength(int i);

// Returns kExampleSamples flux values; noise is drawn from `random`. With a
// `continuum` pointer, also returns the line-free continuum.
std::vector<float> MakeSpectrum(const SpectrumParameters& p,
                                ExampleRandom& random,
                                std::vector<float>* continuum = nullptr);

#endif  // TARVEX_EXAMPLES_SYNTHETIC_SPECTRUM_H_
