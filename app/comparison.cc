#include "app/comparison.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/cell_comparison.h"
#include "app/exit_status.h"
#include "app/output_file.h"
#include "app/run_file_clash.h"
#include "core/heap_buffer.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/platform_input_file.h"
#include "core/spectra_vfs.h"
#include "core/spectrum.h"
#include "core/text_parts.h"
#include "import/csv_reader.h"
#include "import/fits_input.h"
#include "import/fits_reader.h"

namespace {

// Values of a triple in the result table.
constexpr std::size_t kTripleSize = 3;
const char kNoResultLine[] = "-1.0,-1.0,-1.0\n";
// A line of three values, two commas and a line end takes at most 39
// characters.
constexpr std::size_t kMaxLineLength = 3 * kMaxFloatTextLength + 3;
static_assert(sizeof(kNoResultLine) - 1 <= kMaxLineLength);
// The fewest lines one thread builds.
constexpr std::uint64_t kMinTextShare = 65536;

void LogLine(const std::string& text, std::ostream* log) {
  LogMessage(text, log, true);
}

const char* NormalizationText(int normalize) {
  if (normalize == 0) return "Normalization is off.\n";
  if (normalize == 1) return "Normalize by maximum amplitude.\n";
  return "Normalize by flux.\n";
}

// Writes the lines of cells begin .. end - 1.
void AppendColourLines(const float* table, std::uint64_t begin,
                       std::uint64_t end, float overall_max, TextBlocks* text) {
  for (std::uint64_t i = begin; i < end; ++i) {
    const float* triple = &table[i * kTripleSize];
    char* out = text->Reserve(kMaxLineLength);
    // Only the first value is tested. A measured triple is finite and at
    // most the overall maximum, so every quotient lies between 0 and 1.
    if (triple[0] >= 0.0f && overall_max > 0.0f) {
      out = AppendToString(out, triple[0] / overall_max);
      *out++ = ',';
      out = AppendToString(out, triple[1] / overall_max);
      *out++ = ',';
      out = AppendToString(out, triple[2] / overall_max);
      *out++ = '\n';
    } else {
      std::memcpy(out, kNoResultLine, sizeof(kNoResultLine) - 1);
      out += sizeof(kNoResultLine) - 1;
    }
    text->Commit(out);
  }
}

// The colour text, built in parts side by side.
TextParts BuildColourText(const HeapBuffer<float>& table,
                          std::uint64_t cell_count, float overall_max) {
  return BuildTextParts(
      cell_count, kMinTextShare, kMaxLineLength,
      [&](std::uint64_t begin, std::uint64_t end, TextBlocks* text) {
        AppendColourLines(table.data(), begin, end, overall_max, text);
      });
}

}  // namespace

int RunComparison(const Options& options, std::ostream* program_log) {
  const int normalize = options.normalize;
  LogLine(NormalizationText(normalize), program_log);
  // The spectrum's files are opened once, before the checks: the FITS
  // reader's file as CFITSIO would choose it (or a copy of standard input),
  // and the text reader's ".csv" file. The checks compare these open files,
  // and the spectrum is read from them, so no other file can come between.
  const FitsInput fits_input(options.fitsfile);
  const InputFile text_input = OpenTextSpectrumFile(options.fitsfile);
  RunInput spectrum_input;
  spectrum_input.name = options.fitsfile;
  if (fits_input.has_identity()) {
    spectrum_input.opened.push_back(fits_input.identity());
  }
  if (text_input.is_open()) {
    spectrum_input.opened.push_back(text_input.identity());
  }

  // Before any store is opened: an output that is a file of the run would
  // replace it, or take the log's lines, and opening the stores would empty
  // an input that is a store log.
  const std::vector<std::string> dump_files =
      PathList(options.somdumpfile, options.sourcedumpfile);
  // The dump files are compared as dump files; only the spectrum is an
  // input beside them.
  std::vector<RunInput> spectrum_inputs(1, spectrum_input);
  std::vector<RunInput> inputs = spectrum_inputs;
  for (RunInput& dump : InputsByName(dump_files)) inputs.push_back(dump);
  if (!CheckOutputsAreNotRunFiles(PathList(options.outfile), spectrum_inputs,
                                  dump_files, program_log) ||
      !CheckInputsAreNotStoreLogs(inputs, dump_files, program_log)) {
    return kExitFailure;
  }

  Spectrum input;
  if (!LoadSpectrumFromFits(fits_input, input) &&
      !LoadSpectrumFromTextFile(text_input, input)) {
    LogLine("Error: Could not load spectrum from FITS/CSV.\n", program_log);
    return kExitFailure;
  }
  NormalizeSpectrum(normalize, &input);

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
  CellErrors errors;
  CompareCells(input, map, source, normalize, program_log, &errors);
  const float max1 = errors.max1;
  const float max2 = errors.max2;
  const float max3 = errors.max3;

  LogLine("MaxBand1 " + ToString(max1) + "    MaxBand2 " + ToString(max2) +
              "    MaxBand3 " + ToString(max3) + "\n",
          program_log);
  const float max12 = max1 > max2 ? max1 : max2;
  const float overall_max = max12 > max3 ? max12 : max3;

  const TextParts text = BuildColourText(errors.table, cell_count, overall_max);
  errors.table.Reset();

  if (!WriteTextFile(options.outfile, text.Pieces())) {
    LogLine("Error: Could not write " + options.outfile + "\n", program_log);
    return kExitFailure;
  }
  LogLine("Success.\n", program_log);
  return kExitSuccess;
}
