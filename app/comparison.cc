#include "app/comparison.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/output_file.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/spectra_vfs.h"
#include "core/spectrum.h"

namespace {

constexpr std::size_t kBandBins = 162;
constexpr std::size_t kBand2Start = 162;
constexpr std::size_t kBand3Start = 324;
static_assert(kBand3Start + kBandBins == Spectrum::kNumBins - 1,
              "the last bin belongs to no band");

// Values of a triple in the result table; the no-result triple is all -1.
constexpr std::size_t kTripleSize = 3;
constexpr float kNoResult = -1.0f;
const char kNoResultLine[] = "-1.0,-1.0,-1.0\n";
// The longest float text ("-1.23457e-05") is 12 characters, so a line of
// three values, two commas and a line end takes at most 39.
constexpr std::size_t kMaxLineLength = 39;

void LogLine(const std::string& text, std::ostream* log) {
  LogMessage(text, log, true);
}

const char* NormalizationText(int normalize) {
  if (normalize == 0) return "Normalization is off.\n";
  if (normalize == 1) return "Normalize by maximum amplitude.\n";
  return "Normalize by flux.\n";
}

// Acts only on exactly 1 and exactly 2.
void Normalize(int normalize, Spectrum* spectrum) {
  if (normalize == 1) {
    spectrum->NormalizeByAmplitude();
  } else if (normalize == 2) {
    spectrum->NormalizeByFlux();
  }
}

struct BandErrors {
  float e1;
  float e2;
  float e3;
};

// Sums of squared differences over the three bands, each in single
// precision and in ascending bin order.
BandErrors ComputeBandErrors(const float* input, const float* source) {
  float e1 = 0.0f;
  float e2 = 0.0f;
  float e3 = 0.0f;
  for (std::size_t j = 0; j < kBandBins; ++j) {
    const float d1 = input[j] - source[j];
    e1 = e1 + d1 * d1;
    const float d2 = input[kBand2Start + j] - source[kBand2Start + j];
    e2 = e2 + d2 * d2;
    const float d3 = input[kBand3Start + j] - source[kBand3Start + j];
    e3 = e3 + d3 * d3;
  }
  return {e1, e2, e3};
}

// A NaN error fails the comparison and leaves the maximum as it was.
void UpdateMaximum(float error, float* maximum) {
  if (error > *maximum) *maximum = error;
}

std::string BuildColourText(const std::vector<float>& table,
                            std::uint64_t cell_count, float overall_max) {
  std::string text;
  text.reserve(cell_count * kMaxLineLength);
  for (std::uint64_t i = 0; i < cell_count; ++i) {
    const float* triple = &table[i * kTripleSize];
    // Only the first value is tested; a NaN passes neither comparison.
    if (triple[0] >= 0.0f && overall_max > 0.0f) {
      AppendToString(text, triple[0] / overall_max);
      text += ',';
      AppendToString(text, triple[1] / overall_max);
      text += ',';
      AppendToString(text, triple[2] / overall_max);
      text += '\n';
    } else {
      text += kNoResultLine;
    }
  }
  return text;
}

}  // namespace

int RunComparison(const Options& options, std::ostream* program_log) {
  const int normalize = options.normalize;
  LogLine(NormalizationText(normalize), program_log);

  Spectrum input;
  if (!input.LoadFromFITS(options.fitsfile) &&
      !input.LoadFromCSV(options.fitsfile)) {
    LogLine("Error: Could not load spectrum from FITS/CSV.\n", program_log);
    return kExitFailure;
  }
  Normalize(normalize, &input);

  // Both stores are opened before either count is tested, so both write
  // their store logs. Declared in this order, the source store goes first.
  SpectraVFS map(options.somdumpfile, true);
  SpectraVFS source(options.sourcedumpfile, true);
  const std::uint64_t cell_count = map.GetNumSpectra();
  const std::uint64_t source_count = source.GetNumSpectra();
  if (cell_count == 0) {
    LogLine("Error: Could not load spectra from SOM dump file.\n", program_log);
    return kExitFailure;
  }
  if (source_count == 0) {
    LogLine("Error: Could not load spectra from source dump file.\n",
            program_log);
    return kExitFailure;
  }
  if (source_count >= cell_count) {
    LogLine("Warning: Source spectra greater than SOM map." +
                ToString(static_cast<std::int32_t>(source_count)) + " / " +
                ToString(cell_count) + "\n",
            program_log);
    return kExitFailure;
  }

  LogLine("Starting compare.\n", program_log);
  std::vector<float> table(cell_count * kTripleSize);
  float max1 = 0.0f;
  float max2 = 0.0f;
  float max3 = 0.0f;
  for (std::uint64_t i = 0; i < cell_count; ++i) {
    float* triple = &table[i * kTripleSize];
    triple[0] = triple[1] = triple[2] = kNoResult;
    const Spectrum* cell = map.BeginRead(i);
    if (!cell->IsEmpty()) {
      const std::int32_t k = cell->m_Index;
      if (k >= 0 && static_cast<std::uint64_t>(k) < source_count) {
        Spectrum* record = source.BeginRead(static_cast<std::uint64_t>(k));
        Normalize(normalize, record);
        const BandErrors errors =
            ComputeBandErrors(input.m_Values, record->m_Values);
        UpdateMaximum(errors.e1, &max1);
        UpdateMaximum(errors.e2, &max2);
        UpdateMaximum(errors.e3, &max3);
        triple[0] = errors.e3;
        triple[1] = errors.e2;
        triple[2] = errors.e1;
        source.EndRead(static_cast<std::uint64_t>(k));
      } else {
        LogLine("SOM index to source spectra out of range " + ToString(k) +
                    " / " + ToString(source_count) + "\n",
                program_log);
      }
    }
    map.EndRead(i);
  }

  LogLine("MaxBand1 " + ToString(max1) + "    MaxBand2 " + ToString(max2) +
              "    MaxBand3 " + ToString(max3) + "\n",
          program_log);
  const float max12 = max1 > max2 ? max1 : max2;
  const float overall_max = max12 > max3 ? max12 : max3;

  std::string text = BuildColourText(table, cell_count, overall_max);
  std::vector<float>().swap(table);

  if (!WriteTextFile(options.outfile, text)) {
    LogLine("Error: Could not write " + options.outfile + "\n", program_log);
    return kExitFailure;
  }
  LogLine("Success.\n", program_log);
  return kExitSuccess;
}
