/*
 * Builds the example galaxy spectra: for each log-spaced sample, MakeSpectrum moves the observed
 * wavelength to the rest frame, forms a power-law continuum with a 4000 A break, removes
 * age-scaled absorption lines, adds emission lines scaled by star formation, then adds noise. Each
 * sample calls Normal, which takes two Uniform draws, so the order of calls on the shared
 * ExampleRandom fixes every output.
 */
#include "examples/synthetic_spectrum.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLineSigma = 4.0;  // rest-frame line width in Angstrom

struct Line {
  double wavelength;  // rest frame, Angstrom
  double strength;
};

// Emission: [OII], H-beta, [OIII] pair, H-alpha with [NII].
const Line kEmission[] = {{3727.1, 1.6}, {4861.3, 1.0}, {4958.9, 0.5},
                          {5006.8, 1.5}, {6562.8, 3.0}, {6583.4, 1.0}};
// Absorption: Ca II K and H, Mg b, Na D (fractional depth).
const Line kAbsorption[] = {
    {3933.7, 0.45}, {3968.5, 0.40}, {5175.0, 0.20}, {5893.0, 0.18}};

double Gauss(double x, double centre, double sigma) {
  const double t = (x - centre) / sigma;
  return std::exp(-0.5 * t * t);
}

}  // namespace

double ExampleRandom::Normal() {
  const double u1 = Uniform();
  // Uniform never returns 0, so log(u1) stays finite.
  const double u2 = Uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

// Sample 3899 lands near 10^3.9697, about 9326 A.
double SampleWavelength(int i) { return std::pow(10.0, 3.5798 + 1e-4 * i); }

std::vector<float> MakeSpectrum(const SpectrumParameters& p,
                                ExampleRandom& random,
                                std::vector<float>* continuum) {
  std::vector<float> flux(kExampleSamples);
  if (continuum != nullptr) continuum->assign(kExampleSamples, 0.0f);
  // Age 0 with star_forming 1 gives slope 2.4, a blue spectrum; age 1 with star_forming 0 gives
  // -1.0, rising toward the red.
  const double slope = 1.6 - 2.6 * p.age + 0.8 * p.star_forming;
  for (int i = 0; i < kExampleSamples; ++i) {
    const double rest = SampleWavelength(i) / (1.0 + p.redshift);
    double c = p.amplitude * std::pow(rest / 5000.0, -slope);
    // The 4000 A break: older populations lose flux blue-ward of it.
    c *= 1.0 - 0.45 * p.age / (1.0 + std::exp((rest - 4000.0) / 25.0));
    double absorbed = 1.0;
    for (const Line& line : kAbsorption) {
      absorbed -=
          line.strength * p.age * Gauss(rest, line.wavelength, kLineSigma);
    }
    double emitted = 0.0;
    for (const Line& line : kEmission) {
      // Line peaks scale with amplitude, not the local continuum: H-alpha at star_forming 1 peaks
      // at 7.5 times amplitude.
      emitted += line.strength * p.star_forming * 2.5 * p.amplitude *
                 Gauss(rest, line.wavelength, kLineSigma);
    }
    const double noise = p.noise * p.amplitude * random.Normal();
    flux[i] = static_cast<float>(c * absorbed + emitted + noise);
    if (continuum != nullptr) (*continuum)[i] = static_cast<float>(c);
  }
  return flux;
}
