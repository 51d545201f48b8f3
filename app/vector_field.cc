#include "app/vector_field.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "app/exit_status.h"
#include "app/output_file.h"
#include "core/helpers.h"
#include "core/log.h"

namespace {

constexpr std::uint64_t kValuesPerIndex = 5;
// Cells whose index fields are fetched ahead of the one being placed.
constexpr std::uint64_t kFetchAhead = 32;
// Room for the usual lines ("-123,45" and "130.384") without regrowing.
constexpr std::uint64_t kVectorLineBytes = 10;
constexpr std::uint64_t kDistanceLineBytes = 9;

// The cell that holds a source index in one map; (-1, -1) while none does.
struct Position {
  std::int32_t x = -1;
  std::int32_t y = -1;
};

bool IsUnset(const Position& p) { return p.x == -1; }

// Returns the side c of a map of n cells, or -1 unless c * c == n. The root
// is taken in single precision and truncated.
std::int32_t SquareSide(std::uint64_t n) {
  const float root = std::sqrt(static_cast<float>(n));
  // Beyond the int32 range no side fits, and the conversion would overflow.
  if (!(root < 2147483648.0f)) return -1;
  const std::int32_t c = static_cast<std::int32_t>(root);
  if (static_cast<std::uint64_t>(c) * static_cast<std::uint64_t>(c) != n) {
    return -1;
  }
  return c;
}

// Records a cell's source index in `table`. Returns false for an index that
// names no entry (below -1, or n or more).
bool Place(std::int32_t index, std::int32_t x, std::int32_t y,
           std::vector<Position>& table) {
  if (index == -1) return true;
  if (index < 0 || static_cast<std::uint64_t>(index) >= table.size()) {
    return false;
  }
  table[static_cast<std::size_t>(index)] = {x, y};
  return true;
}

void LogLine(const std::string& text, std::ostream* log) {
  LogMessage(text, log, true);
}

bool WriteOrLog(const std::string& path, const std::string& text,
                std::ostream* log) {
  if (WriteTextFile(path, text)) return true;
  LogLine("Error: Could not write " + path + "\n", log);
  return false;
}

}  // namespace

bool CalculateVectorField(SpectraVFS& map1, SpectraVFS& map2,
                          std::vector<float>& field) {
  const std::uint64_t n = map1.GetNumSpectra();
  if (n == 0 || map2.GetNumSpectra() == 0 || map2.GetNumSpectra() != n) {
    return false;
  }
  const std::int32_t c = SquareSide(n);
  if (c < 0) return false;

  const std::uint64_t side = static_cast<std::uint64_t>(c);
  std::vector<Position> table1(n);
  std::vector<Position> table2(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    // The index fields lie 2000 bytes apart: fetch them well ahead.
    if (i + kFetchAhead < n) {
      __builtin_prefetch(&map1.BeginRead(i + kFetchAhead)->m_Index);
      __builtin_prefetch(&map2.BeginRead(i + kFetchAhead)->m_Index);
    }
    const std::int32_t x = static_cast<std::int32_t>(i % side);
    const std::int32_t y = static_cast<std::int32_t>(i / side);
    const std::int32_t index1 = map1.BeginRead(i)->m_Index;
    const std::int32_t index2 = map2.BeginRead(i)->m_Index;
    map2.EndRead(i);
    map1.EndRead(i);
    if (!Place(index1, x, y, table1) || !Place(index2, x, y, table2)) {
      return false;
    }
  }

  field.assign(n * kValuesPerIndex, 0.0f);
  for (std::uint64_t k = 0; k < n; ++k) {
    const Position& p2 = table2[k];
    if (IsUnset(p2)) continue;
    const Position& p1 = table1[k];
    if (IsUnset(p1)) {
      field.clear();
      return false;
    }
    const float dx = static_cast<float>(p2.x - p1.x);
    const float dy = static_cast<float>(p2.y - p1.y);
    float* values = &field[k * kValuesPerIndex];
    values[0] = static_cast<float>(p1.x);
    values[1] = static_cast<float>(p1.y);
    values[2] = dx;
    values[3] = dy;
    values[4] = std::sqrt(dx * dx + dy * dy);
  }
  return true;
}

int RunVectorField(const Options& options, std::ostream* program_log) {
  LogLine("Found map files, performing vector field calculation.\n",
          program_log);
  SpectraVFS map1(options.m1, true);
  SpectraVFS map2(options.m2, true);
  const std::uint64_t count1 = map1.GetNumSpectra();
  const std::uint64_t count2 = map2.GetNumSpectra();
  if (count1 == 0) {
    LogLine("Error: Could not load spectra from " + options.m1 + ".\n",
            program_log);
  }
  if (count2 == 0) {
    LogLine("Error: Could not load spectra from " + options.m2 + ".\n",
            program_log);
  }
  if (count1 != count2) {
    LogLine(
        "Error: Could not calculate vector field, maps do not have the same "
        "number of spectra. Map1 has " +
            ToString(count1) + " spectra, map2 has " + ToString(count2) +
            " spectra.\n",
        program_log);
    return kExitFailure;
  }

  std::vector<float> field;
  if (!CalculateVectorField(map1, map2, field)) {
    // No line end: this is the run's last message.
    LogLine("Error: Could not calculate vector field.", program_log);
    return kExitFailure;
  }

  const std::string base = GetFileNameWithoutExtension(options.outfile);
  const std::string ext = GetFileExtension(options.outfile);
  const std::string vector_path = base + "_vectorfield" + ext;
  const std::string distance_path = base + "_distancefield" + ext;
  std::string vector_text;
  std::string distance_text;
  vector_text.reserve(count1 * kVectorLineBytes);
  distance_text.reserve(count1 * kDistanceLineBytes);
  for (std::uint64_t k = 0; k < count1; ++k) {
    const float* values = &field[k * kValuesPerIndex];
    AppendToString(distance_text, values[4]);
    distance_text += '\n';
    AppendToString(vector_text, values[2]);
    vector_text += ',';
    AppendToString(vector_text, values[3]);
    vector_text += '\n';
  }

  // Both files are attempted, and each one that fails is reported.
  const bool distance_ok =
      WriteOrLog(distance_path, distance_text, program_log);
  const bool vector_ok = WriteOrLog(vector_path, vector_text, program_log);
  return distance_ok && vector_ok ? kExitSuccess : kExitFailure;
}
