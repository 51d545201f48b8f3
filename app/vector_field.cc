#include "app/vector_field.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "app/exit_status.h"
#include "app/output_file.h"
#include "app/run_file_clash.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/parallel_tasks.h"

namespace {

constexpr std::uint64_t kValuesPerIndex = 5;
// Cells whose index fields are fetched ahead of the one being copied.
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

bool NamesNoSource(std::int32_t index, std::uint64_t n) {
  return index < -1 || (index >= 0 && static_cast<std::uint64_t>(index) >= n);
}

// Copies m_Index of cells begin .. end - 1 of both maps into index1 and
// index2 (cell i at [i]). Returns false as soon as an index names no entry
// of the position tables (below -1, or n or more).
bool GatherIndices(SpectraVFS& map1, SpectraVFS& map2, std::uint64_t begin,
                   std::uint64_t end, std::uint64_t n, std::int32_t* index1,
                   std::int32_t* index2) {
  for (std::uint64_t i = begin; i < end; ++i) {
    // The index fields lie 2000 bytes apart: fetch them well ahead.
    if (i + kFetchAhead < end) {
      __builtin_prefetch(&map1.BeginRead(i + kFetchAhead)->m_Index);
      __builtin_prefetch(&map2.BeginRead(i + kFetchAhead)->m_Index);
    }
    index1[i] = map1.BeginRead(i)->m_Index;
    index2[i] = map2.BeginRead(i)->m_Index;
    map2.EndRead(i);
    map1.EndRead(i);
    if (NamesNoSource(index1[i], n) || NamesNoSource(index2[i], n)) {
      return false;
    }
  }
  return true;
}

// Returns the position table entries of source indices first .. first +
// count - 1 for one map, whose n = side * side cells hold `indices` (each -1
// or below n): the cells are visited in record order, so the last cell that
// holds an index decides.
std::vector<Position> PlaceRange(const std::int32_t* indices,
                                 std::uint64_t side, std::uint64_t first,
                                 std::uint64_t count) {
  // One entry past the range catches every other index (-1 wraps to a huge
  // value too), so the loop stores without a branch to mispredict.
  std::vector<Position> table(count + 1);
  Position* const slots = table.data();
  const std::int32_t* held = indices;
  for (std::uint64_t y = 0; y < side; ++y) {
    for (std::uint64_t x = 0; x < side; ++x) {
      const std::uint64_t slot =
          static_cast<std::uint64_t>(static_cast<std::int64_t>(*held++)) -
          first;
      slots[slot < count ? slot : count] = {static_cast<std::int32_t>(x),
                                            static_cast<std::int32_t>(y)};
    }
  }
  table.pop_back();
  return table;
}

// The position table entries of both maps for the source indices first ..
// first + table1.size() - 1.
struct SourceRange {
  std::uint64_t first = 0;
  std::vector<Position> table1;
  std::vector<Position> table2;
};

// Writes the five values of the source indices of `range` into `values`
// (those of range.first at values[0]). Returns false at the first index
// that map 2 places and map 1 does not.
bool FillValues(const SourceRange& range, float* values) {
  for (std::size_t j = 0; j < range.table2.size();
       ++j, values += kValuesPerIndex) {
    const Position& p2 = range.table2[j];
    // The values of an index that map 2 does not place stay 0.
    if (IsUnset(p2)) continue;
    const Position& p1 = range.table1[j];
    if (IsUnset(p1)) return false;
    const float dx = static_cast<float>(p2.x - p1.x);
    const float dy = static_cast<float>(p2.y - p1.y);
    values[0] = static_cast<float>(p1.x);
    values[1] = static_cast<float>(p1.y);
    values[2] = dx;
    values[3] = dy;
    values[4] = std::sqrt(dx * dx + dy * dy);
  }
  return true;
}

// True when every part reported success.
bool AllPassed(const std::vector<char>& passed) {
  for (const char p : passed) {
    if (p == 0) return false;
  }
  return true;
}

// Builds both maps' position tables for n = side * side source indices,
// split into ranges.size() contiguous ranges. Returns false when a cell's
// index names no entry (below -1, or n or more).
bool PlaceSources(SpectraVFS& map1, SpectraVFS& map2, std::uint64_t n,
                  std::uint64_t side, std::uint64_t min_part,
                  std::vector<SourceRange>& ranges) {
  // The index fields, gathered side by side into two compact arrays (left
  // uninitialised: every entry is written before it is read). Any index
  // that names no entry refuses the whole calculation, so which part meets
  // one first does not matter.
  const std::unique_ptr<std::int32_t[]> index1(new std::int32_t[n]);
  const std::unique_ptr<std::int32_t[]> index2(new std::int32_t[n]);
  const unsigned cell_parts = PartCount(n, min_part);
  std::vector<char> passed(cell_parts, 0);
  RunParallel(cell_parts, [&](unsigned t) {
    passed[t] = GatherIndices(map1, map2, PartBegin(n, cell_parts, t),
                              PartBegin(n, cell_parts, t + 1), n, index1.get(),
                              index2.get())
                    ? 1
                    : 0;
  });
  if (!AllPassed(passed)) return false;

  // Each part builds the entries of its own range of source indices,
  // visiting all cells in record order, so the highest record index decides
  // as in one pass over the cells.
  const unsigned parts = static_cast<unsigned>(ranges.size());
  RunParallel(parts, [&](unsigned t) {
    SourceRange& range = ranges[t];
    range.first = PartBegin(n, parts, t);
    const std::uint64_t count = PartBegin(n, parts, t + 1) - range.first;
    range.table1 = PlaceRange(index1.get(), side, range.first, count);
    range.table2 = PlaceRange(index2.get(), side, range.first, count);
  });
  return true;
}

void LogLine(const std::string& text, std::ostream* log) {
  LogMessage(text, log, true);
}

// The name of a field file for --outfile `outfile`: its file name without
// extension + `suffix` + the extension of the file name alone, so that a '.'
// in a folder name plays no part ("res.d/vf" gives "vf" + suffix).
std::string FieldFileName(const std::string& outfile, const char* suffix) {
  return GetFileNameWithoutExtension(outfile) + suffix +
         GetFileExtension(GetFileName(outfile));
}

// Logs that `path` could not be written unless `written`; returns
// `written`.
bool ReportWrite(bool written, const std::string& path, std::ostream* log) {
  if (!written) LogLine("Error: Could not write " + path + "\n", log);
  return written;
}

}  // namespace

bool CalculateVectorField(SpectraVFS& map1, SpectraVFS& map2,
                          std::vector<float>& field, std::uint64_t min_part) {
  const std::uint64_t n = map1.GetNumSpectra();
  if (n == 0 || map2.GetNumSpectra() == 0 || map2.GetNumSpectra() != n) {
    return false;
  }
  const std::int32_t c = SquareSide(n);
  if (c < 0) return false;
  const std::uint64_t side = static_cast<std::uint64_t>(c);

  // The 5n zeros of the field are written into memory of its own beside the
  // placement, which needs none of them; `field` itself is touched only
  // once the outcome is known.
  const unsigned index_parts = PartCount(n, min_part);
  std::vector<SourceRange> ranges(index_parts);
  std::vector<float> values;
  bool placed = false;
  RunParallel(2, [&](unsigned task) {
    if (task == 1) {
      values.assign(n * kValuesPerIndex, 0.0f);
    } else {
      placed = PlaceSources(map1, map2, n, side, min_part, ranges);
    }
  });
  if (!placed) return false;

  // A refusal in any part empties the whole field, so which part meets one
  // first does not matter.
  std::vector<char> passed(index_parts, 0);
  RunParallel(index_parts, [&](unsigned t) {
    const SourceRange& range = ranges[t];
    passed[t] =
        FillValues(range, &values[range.first * kValuesPerIndex]) ? 1 : 0;
  });
  if (!AllPassed(passed)) {
    field.clear();
    return false;
  }
  field.swap(values);
  return true;
}

std::string DistanceFieldText(const std::vector<float>& field,
                              std::uint64_t min_part) {
  return BuildTextInParts(
      field.size() / kValuesPerIndex, min_part,
      [&field](std::uint64_t begin, std::uint64_t end, std::string* text) {
        text->reserve((end - begin) * kDistanceLineBytes);
        for (std::uint64_t k = begin; k < end; ++k) {
          AppendToString(*text, field[k * kValuesPerIndex + 4]);
          *text += '\n';
        }
      });
}

std::string VectorFieldText(const std::vector<float>& field,
                            std::uint64_t min_part) {
  return BuildTextInParts(
      field.size() / kValuesPerIndex, min_part,
      [&field](std::uint64_t begin, std::uint64_t end, std::string* text) {
        text->reserve((end - begin) * kVectorLineBytes);
        for (std::uint64_t k = begin; k < end; ++k) {
          const float* values = &field[k * kValuesPerIndex];
          AppendToString(*text, values[2]);
          *text += ',';
          AppendToString(*text, values[3]);
          *text += '\n';
        }
      });
}

int RunVectorField(const Options& options, std::ostream* program_log) {
  LogLine("Found map files, performing vector field calculation.\n",
          program_log);
  const std::string vector_path =
      FieldFileName(options.outfile, "_vectorfield");
  const std::string distance_path =
      FieldFileName(options.outfile, "_distancefield");
  // Before anything is read: neither field file may be a file of the run.
  if (!CheckOutputsAreNotRunFiles({distance_path, vector_path}, {},
                                  {options.m1, options.m2}, program_log)) {
    return kExitFailure;
  }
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

  const std::string distance_text = DistanceFieldText(field);
  // The vector text is built while the distance file is written; that file
  // is still closed before the vector file is created.
  std::string vector_text;
  bool distance_ok = false;
  RunParallel(2, [&](unsigned task) {
    if (task == 0) {
      distance_ok = WriteTextFile(distance_path, distance_text);
    } else {
      vector_text = VectorFieldText(field);
    }
  });

  // Both files are attempted, and each one that fails is reported.
  ReportWrite(distance_ok, distance_path, program_log);
  const bool vector_ok = ReportWrite(WriteTextFile(vector_path, vector_text),
                                     vector_path, program_log);
  return distance_ok && vector_ok ? kExitSuccess : kExitFailure;
}
