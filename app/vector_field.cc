#include "app/vector_field.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/exit_status.h"
#include "app/output_file.h"
#include "app/run_file_clash.h"
#include "core/heap_buffer.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/parallel_tasks.h"
#include "core/text_parts.h"

namespace {

constexpr std::uint64_t kValuesPerIndex = 5;
// Cells whose index fields are fetched ahead of the one being copied.
constexpr std::uint64_t kFetchAhead = 32;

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

// Fills slots[0 .. count - 1] with the position table entries of source
// indices first .. first + count - 1 for one map, whose n = side * side
// cells hold `indices` (each -1 or below n): the cells are visited in record
// order, so the last cell that holds an index decides. slots[count] is
// scratch.
void PlaceRange(const std::int32_t* indices, std::uint64_t side,
                std::uint64_t first, std::uint64_t count, Position* slots) {
  std::fill(slots, slots + count + 1, Position{});
  // The scratch entry past the range catches every other index (-1 wraps
  // to a huge value too), so the loop stores without a branch to
  // mispredict.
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
}

// Both maps' position tables, split into `parts` ranges of source indices:
// range t holds indices PartBegin(n, parts, t) onwards at entry first + t
// of each table, followed by its scratch entry.
struct Placement {
  unsigned parts = 0;
  HeapBuffer<Position> table1;
  HeapBuffer<Position> table2;
};

// Writes the five values of source indices first .. first + count - 1 into
// `values` (those of `first` at values[0]), from the entries p1 and p2 of
// the two maps. Returns false at the first index that map 2 places and map
// 1 does not.
bool FillValues(const Position* p1, const Position* p2, std::uint64_t count,
                float* values) {
  for (std::uint64_t j = 0; j < count; ++j, values += kValuesPerIndex) {
    // The values of an index that map 2 does not place stay 0.
    if (IsUnset(p2[j])) continue;
    if (IsUnset(p1[j])) return false;
    const float dx = static_cast<float>(p2[j].x - p1[j].x);
    const float dy = static_cast<float>(p2[j].y - p1[j].y);
    values[0] = static_cast<float>(p1[j].x);
    values[1] = static_cast<float>(p1[j].y);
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

// Builds both maps' position tables for n = side * side source indices.
// Returns false when a cell's index names no entry (below -1, or n or
// more).
bool PlaceSources(SpectraVFS& map1, SpectraVFS& map2, std::uint64_t n,
                  std::uint64_t side, std::uint64_t min_part,
                  Placement* placement) {
  // The index fields, gathered side by side into two compact arrays (left
  // uninitialised: every entry is written before it is read). Any index
  // that names no entry refuses the whole calculation, so which part meets
  // one first does not matter.
  HeapBuffer<std::int32_t> index1(n);
  HeapBuffer<std::int32_t> index2(n);
  const unsigned cell_parts = PartCount(n, min_part);
  std::vector<char> passed(cell_parts, 0);
  RunParallel(cell_parts, [&](unsigned t) {
    passed[t] = GatherIndices(map1, map2, PartBegin(n, cell_parts, t),
                              PartBegin(n, cell_parts, t + 1), n, index1.data(),
                              index2.data())
                    ? 1
                    : 0;
  });
  if (!AllPassed(passed)) return false;

  // Each part builds the entries of its own range of source indices,
  // visiting all cells in record order, so the highest record index decides
  // as in one pass over the cells.
  const unsigned parts = placement->parts;
  placement->table1 = HeapBuffer<Position>(n + parts);
  placement->table2 = HeapBuffer<Position>(n + parts);
  RunParallel(parts, [&](unsigned t) {
    const std::uint64_t first = PartBegin(n, parts, t);
    const std::uint64_t count = PartBegin(n, parts, t + 1) - first;
    PlaceRange(index1.data(), side, first, count,
               &placement->table1[first + t]);
    PlaceRange(index2.data(), side, first, count,
               &placement->table2[first + t]);
  });
  return true;
}

// What a calculation of the field came to.
enum class FieldOutcome {
  kRefused,      // before the placement: the caller's field stays
  kRefusedLate,  // a source index that map 2 places and map 1 does not
  kDone,
};

// CalculateVectorField into a field of the heap layer: `values` is set only
// when the outcome is kDone.
FieldOutcome ComputeField(SpectraVFS& map1, SpectraVFS& map2,
                          std::uint64_t min_part, HeapBuffer<float>* values) {
  const std::uint64_t n = map1.GetNumSpectra();
  if (n == 0 || map2.GetNumSpectra() == 0 || map2.GetNumSpectra() != n) {
    return FieldOutcome::kRefused;
  }
  const std::int32_t c = SquareSide(n);
  if (c < 0) return FieldOutcome::kRefused;
  const std::uint64_t side = static_cast<std::uint64_t>(c);

  Placement placement;
  placement.parts = PartCount(n, min_part);
  if (!PlaceSources(map1, map2, n, side, min_part, &placement)) {
    return FieldOutcome::kRefused;
  }

  // Fresh zeros: the values of an index that map 2 does not place are never
  // written, and their pages, where a whole page has none, never touched.
  HeapBuffer<float> field(n * kValuesPerIndex, /*zero_fill=*/true);
  // A refusal in any part empties the whole field, so which part meets one
  // first does not matter.
  const unsigned parts = placement.parts;
  std::vector<char> passed(parts, 0);
  RunParallel(parts, [&](unsigned t) {
    const std::uint64_t first = PartBegin(n, parts, t);
    const std::uint64_t count = PartBegin(n, parts, t + 1) - first;
    passed[t] =
        FillValues(&placement.table1[first + t], &placement.table2[first + t],
                   count, &field[first * kValuesPerIndex])
            ? 1
            : 0;
  });
  if (!AllPassed(passed)) return FieldOutcome::kRefusedLate;
  *values = std::move(field);
  return FieldOutcome::kDone;
}

// The most bytes a line of either output file takes.
constexpr std::size_t kDistanceLineBytes = kMaxFloatTextLength + 1;
constexpr std::size_t kVectorLineBytes = 2 * kMaxFloatTextLength + 2;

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

// Logs that the two field files are one file.
void ReportSameFile(const std::string& vector_path,
                    const std::string& distance_path, std::ostream* log) {
  LogLine("Error: Output files " + vector_path + " and " + distance_path +
              " are the same file.\n",
          log);
}

// Logs that `path` could not be written unless `written`.
void ReportWrite(bool written, const std::string& path, std::ostream* log) {
  if (!written) LogLine("Error: Could not write " + path + "\n", log);
}

}  // namespace

bool CalculateVectorField(SpectraVFS& map1, SpectraVFS& map2,
                          std::vector<float>& field, std::uint64_t min_part) {
  HeapBuffer<float> values;
  switch (ComputeField(map1, map2, min_part, &values)) {
    case FieldOutcome::kRefused:
      return false;
    case FieldOutcome::kRefusedLate:
      field.clear();
      return false;
    case FieldOutcome::kDone:
      break;
  }
  field.assign(values.begin(), values.end());
  return true;
}

TextParts DistanceFieldParts(std::span<const float> field,
                             std::uint64_t min_part) {
  return BuildTextParts(
      field.size() / kValuesPerIndex, min_part, kDistanceLineBytes,
      [field](std::uint64_t begin, std::uint64_t end, TextBlocks* text) {
        for (std::uint64_t k = begin; k < end; ++k) {
          char* out = text->Reserve(kDistanceLineBytes);
          out = AppendToString(out, field[k * kValuesPerIndex + 4]);
          *out++ = '\n';
          text->Commit(out);
        }
      });
}

TextParts VectorFieldParts(std::span<const float> field,
                           std::uint64_t min_part) {
  return BuildTextParts(
      field.size() / kValuesPerIndex, min_part, kVectorLineBytes,
      [field](std::uint64_t begin, std::uint64_t end, TextBlocks* text) {
        for (std::uint64_t k = begin; k < end; ++k) {
          const float* values = &field[k * kValuesPerIndex];
          char* out = text->Reserve(kVectorLineBytes);
          out = AppendToString(out, values[2]);
          *out++ = ',';
          out = AppendToString(out, values[3]);
          *out++ = '\n';
          text->Commit(out);
        }
      });
}

std::string DistanceFieldText(const std::vector<float>& field,
                              std::uint64_t min_part) {
  return DistanceFieldParts(field, min_part).Joined();
}

std::string VectorFieldText(const std::vector<float>& field,
                            std::uint64_t min_part) {
  return VectorFieldParts(field, min_part).Joined();
}

int RunVectorField(const Options& options, std::ostream* program_log) {
  LogLine("Found map files, performing vector field calculation.\n",
          program_log);
  const std::string vector_path =
      FieldFileName(options.outfile, "_vectorfield");
  const std::string distance_path =
      FieldFileName(options.outfile, "_distancefield");
  // Before anything is read: neither field file may be a file of the run.
  // Nor may a map be the other's store log, which opening it would empty.
  const std::vector<std::string> maps = PathList(options.m1, options.m2);
  if (!CheckOutputsAreNotRunFiles(PathList(distance_path, vector_path), {},
                                  maps, program_log) ||
      !CheckInputsAreNotStoreLogs(InputsByName(maps), maps, program_log)) {
    return kExitFailure;
  }
  // Nor may the two be one file (a link from one name to the other): the
  // second written would take the place of the first.
  if (IsSameFile(vector_path, distance_path)) {
    ReportSameFile(vector_path, distance_path, program_log);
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

  HeapBuffer<float> field;
  if (ComputeField(map1, map2, kVectorFieldMinPart, &field) !=
      FieldOutcome::kDone) {
    // No line end: this is the run's last message.
    LogLine("Error: Could not calculate vector field.", program_log);
    return kExitFailure;
  }

  // Both texts are built before either file is written: a run whose memory
  // runs out while it builds them leaves both files as they were. One after
  // the other, each in parts, so that no more threads run than processors.
  const std::span<const float> values(field.data(), field.size());
  const TextParts distance_text =
      DistanceFieldParts(values, kVectorFieldMinPart);
  const TextParts vector_text = VectorFieldParts(values, kVectorFieldMinPart);
  field.Reset();

  // Both new files are written before either is put in place, and putting
  // them in place allocates nothing: memory that runs out leaves both files
  // as they were, never one new and one old. Both files are attempted, and
  // each one that fails is reported.
  const std::vector<std::string_view> distance_pieces = distance_text.Pieces();
  const std::vector<std::string_view> vector_pieces = vector_text.Pieces();
  OutputFile distance_file;
  OutputFile vector_file;
  const bool distance_ready =
      distance_file.Prepare(distance_path, distance_pieces);
  const bool vector_ready = vector_file.Prepare(vector_path, vector_pieces);
  // Checked again on what was opened: a link made since the check above
  // ends the run with neither file changed.
  if (distance_ready && vector_ready && distance_file.SameTarget(vector_file)) {
    ReportSameFile(vector_path, distance_path, program_log);
    return kExitFailure;
  }
  const bool distance_ok = distance_ready && distance_file.Commit();
  const bool vector_ok = vector_ready && vector_file.Commit();
  ReportWrite(distance_ok, distance_path, program_log);
  ReportWrite(vector_ok, vector_path, program_log);
  return distance_ok && vector_ok ? kExitSuccess : kExitFailure;
}
