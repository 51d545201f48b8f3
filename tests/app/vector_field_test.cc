// CalculateVectorField called directly: the five values per source index,
// what the field holds after each kind of refusal, and the same results and
// file texts when the work is split into parts.
#include "app/vector_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/parallel_tasks.h"
#include "core/platform_console.h"
#include "tests/app/e2e_support.h"

namespace tarvex_test {
namespace {

// Fixture that sends console output into m_Console for each test and gives the previous stream
// back in the destructor. Each test also gets its own m_Dir for the map files.
class VectorFieldTest : public ::testing::Test {
 protected:
  // m_Console is declared before m_Previous, so it is already constructed when its address is
  // handed to SetConsoleStream. SetConsoleStream's return value is kept so the destructor can
  // restore it.
  VectorFieldTest() : m_Previous(SetConsoleStream(&m_Console)) {}
  ~VectorFieldTest() override { SetConsoleStream(m_Previous); }

  // Writes the two maps and calculates, in `parts` parts when not 0 (else
  // as the machine decides); `field` is the caller's array.
  bool Calculate(const std::vector<std::int32_t>& m1,
                 const std::vector<std::int32_t>& m2, std::vector<float>& field,
                 unsigned parts = 0) {
    WriteDump(m_Dir.Path("m1.bin"), Cells(m1));
    WriteDump(m_Dir.Path("m2.bin"), Cells(m2));
    SpectraVFS map1(m_Dir.Path("m1.bin"), true);
    SpectraVFS map2(m_Dir.Path("m2.bin"), true);
    // The part count is set only around the call and put back to 0 afterwards, so a later test or
    // case never inherits a forced split.
    SetPartCountForTesting(parts);
    const bool calculated = CalculateVectorField(map1, map2, field);
    SetPartCountForTesting(0);
    return calculated;
  }

  CaseDir m_Dir;
  std::ostringstream m_Console;
  std::ostream* m_Previous;
};

// Maps of 9 cells have side 3, and cell i sits at (i % 3, i / 3). Index 1 is in cell 1 of map 1,
// so (1,0), and in cell 8 of map 2, so (2,2). That gives dx 1, dy 2 and length sqrt(5), about
// 2.236068. Indices 5 to 8 are held by neither map, so their rows stay zero.
TEST_F(VectorFieldTest, FiveValuesPerSourceIndex) {
  std::vector<float> field = {9.0f};  // replaced, not appended to
  ASSERT_TRUE(Calculate({0, 1, 2, 3, -1, -1, -1, -1, 4},
                        {-1, -1, -1, -1, 4, -1, 0, 2, 1}, field));
  const std::vector<float> expected = {
      0, 0, 0,  2,  2,           // 0: (0,0) -> (0,2)
      1, 0, 1,  2,  2.236068f,   // 1: (1,0) -> (2,2)
      2, 0, -1, 2,  2.236068f,   // 2: (2,0) -> (1,2)
      0, 0, 0,  0,  0,           // 3: only in map 1
      2, 2, -1, -1, 1.4142135f,  // 4: (2,2) -> (1,1)
      0, 0, 0,  0,  0,          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(field, expected);
}

// Each case is refused before any value is placed: either the counts or shape are wrong, or an
// index lies outside -1..n-1 at either end. The caller's array must therefore come back unchanged.
TEST_F(VectorFieldTest, RefusalsBeforePlacementLeaveTheField) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> m1;
    std::vector<std::int32_t> m2;
  };
  const Case kCases[] = {
      {"counts differ", {0, 1, 2, 3}, {0}},
      {"not a square", {0, 1}, {0, 1}},
      {"index n in map 1", {0, 1, 2, 4}, {0, 1, 2, 3}},
      {"index -2 in map 2", {0, 1, 2, 3}, {0, -2, 2, 3}},
      {"large index in map 2", {0, 1, 2, 3}, {0, 1, 2, 2000000000}},
      {"most negative index in map 1", {0, 1, INT32_MIN, 3}, {0, 1, 2, 3}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<float> field = {7.0f, 8.0f};
    EXPECT_FALSE(Calculate(c.m1, c.m2, field));
    EXPECT_EQ(field, (std::vector<float>{7.0f, 8.0f}));
  }
}

// Index 3 sits in map 2 but in no cell of map 1. This refusal comes after the field was sized, so
// the field is left empty rather than unchanged.
TEST_F(VectorFieldTest, SourceOnlyInMap2EmptiesTheField) {
  std::vector<float> field = {7.0f};
  EXPECT_FALSE(Calculate({0, 1, -1, -1}, {0, 1, 3, -1}, field));
  EXPECT_TRUE(field.empty());
}

// The field as one pass over the cells and one over the source indices
// give it, for maps of side * side cells; the same result and field on
// refusal as CalculateVectorField.
bool ReferenceField(const std::vector<std::int32_t>& m1,
                    const std::vector<std::int32_t>& m2, std::int32_t side,
                    std::vector<float>& field) {
  // When several cells hold one index, the later cell overwrites the earlier one. The position
  // kept is that of the last cell holding it.
  const std::int32_t n = side * side;
  std::vector<std::int32_t> x1(n, -1), y1(n, -1), x2(n, -1), y2(n, -1);
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t a = m1[i];
    const std::int32_t b = m2[i];
    // The range check runs over every cell before anything is assigned. A bad index anywhere
    // therefore leaves `field` untouched, even when a placement refusal would come earlier in
    // index order.
    if (a < -1 || a >= n || b < -1 || b >= n) return false;
    if (a != -1) {
      x1[a] = i % side;
      y1[a] = i / side;
    }
    if (b != -1) {
      x2[b] = i % side;
      y2[b] = i / side;
    }
  }
  field.assign(static_cast<std::size_t>(n) * 5, 0.0f);
  for (std::int32_t k = 0; k < n; ++k) {
    // An index absent from map 2 keeps its five zeros, whether or not map 1 holds it.
    if (x2[k] == -1) continue;
    // An index in map 2 without a position in map 1 empties the field and stops at the first such
    // index.
    if (x1[k] == -1) {
      field.clear();
      return false;
    }
    const float dx = static_cast<float>(x2[k] - x1[k]);
    const float dy = static_cast<float>(y2[k] - y1[k]);
    const float values[5] = {static_cast<float>(x1[k]),
                             static_cast<float>(y1[k]), dx, dy,
                             std::sqrt(dx * dx + dy * dy)};
    std::copy(values, values + 5, field.begin() + k * 5);
  }
  return true;
}

// Random maps of kSide * kSide cells from a fixed seed: about a third of the
// cells empty, the rest drawn with repeats, so many indices are held by
// several cells and many by none; map 2 draws only from what map 1 holds.
constexpr std::int32_t kSide = 48;
constexpr std::int32_t kCells = kSide * kSide;

struct RandomMaps {
  std::vector<std::int32_t> m1;
  std::vector<std::int32_t> m2;
  std::int32_t lowest_unheld = -1;   // by map 1
  std::int32_t highest_unheld = -1;  // by map 1
};

// Map 2 copies values from random cells of map 1, so every index it holds is one map 1 holds. The
// unmodified random maps can only succeed.
RandomMaps MakeRandomMaps() {
  std::mt19937 engine(20260315);
  RandomMaps maps;
  std::vector<bool> held(kCells, false);
  for (std::int32_t i = 0; i < kCells; ++i) {
    const bool empty = engine() % 3 == 0;
    const std::int32_t index =
        empty ? -1 : static_cast<std::int32_t>(engine() % kCells);
    maps.m1.push_back(index);
    if (index != -1) held[index] = true;
  }
  for (std::int32_t i = 0; i < kCells; ++i) {
    const bool empty = engine() % 3 == 0;
    maps.m2.push_back(empty ? -1 : maps.m1[engine() % kCells]);
  }
  // Records the first and last indices that no cell of map 1 holds. The cases below plant these in
  // map 2 to force a placement refusal.
  for (std::int32_t k = 0; k < kCells; ++k) {
    if (held[k]) continue;
    if (maps.lowest_unheld == -1) maps.lowest_unheld = k;
    maps.highest_unheld = k;
  }
  return maps;
}

TEST_F(VectorFieldTest, PartsGiveTheResultOfOnePass) {
  const RandomMaps maps = MakeRandomMaps();
  // There must be two different unheld indices. If none existed, both fields would stay -1 and
  // this assertion would fail.
  ASSERT_NE(maps.lowest_unheld, maps.highest_unheld);
  // Returns a copy of `cells` with the one cell `at` replaced, so cases can be built from the
  // shared random maps.
  auto with = [](std::vector<std::int32_t> cells, std::int32_t at,
                 std::int32_t index) {
    cells[at] = index;
    return cells;
  };
  struct Case {
    const char* name;
    std::vector<std::int32_t> m1;
    std::vector<std::int32_t> m2;
    bool ok;
  };
  const Case kCases[] = {
      {"random maps", maps.m1, maps.m2, true},
      {"map 2 empty", maps.m1, std::vector<std::int32_t>(kCells, -1), true},
      {"one index in every cell", std::vector<std::int32_t>(kCells, 5),
       std::vector<std::int32_t>(kCells, 5), true},
      {"map 2's last cell holds a high index map 1 lacks", maps.m1,
       with(maps.m2, kCells - 1, maps.highest_unheld), false},
      {"map 2's last cell holds a low index map 1 lacks", maps.m1,
       with(maps.m2, kCells - 1, maps.lowest_unheld), false},
      {"index n in map 1's last cell", with(maps.m1, kCells - 1, kCells),
       maps.m2, false},
      {"index -2 late in map 2", maps.m1, with(maps.m2, kCells - 3, -2), false},
      {"refusal late in map 2 and index n late in map 1",
       with(maps.m1, kCells - 2, kCells),
       with(maps.m2, kCells - 1, maps.highest_unheld), false},
      // Part boundaries: cells 288 * t of 8 parts, 1152 of 2.
      {"index n in the first cell of a part", with(maps.m1, 288 * 3, kCells),
       maps.m2, false},
      {"index -2 in the last cell of the first half", maps.m1,
       with(maps.m2, kCells / 2 - 1, -2), false},
      {"empty cells on both sides of every boundary",
       with(with(maps.m1, 288 * 5 - 1, -1), 288 * 5, -1),
       with(with(maps.m2, kCells / 2 - 1, -1), kCells / 2, -1), true},
      {"an index held across boundaries, last in another part",
       with(with(maps.m1, 0, 288), 288 * 7, 288),
       with(with(maps.m2, 287, 288), kCells / 2, 288), true},
  };
  for (const Case& c : kCases) {
    // `expected` starts with the same two values as `field`. A range refusal then leaves both
    // equal, and a placement refusal empties both.
    std::vector<float> expected = {7.0f, 8.0f};
    ASSERT_EQ(ReferenceField(c.m1, c.m2, kSide, expected), c.ok) << c.name;
    // 1 part is the single pass. 2 and 8 parts split the 2304 cells into 1152 and 288 each, the
    // boundaries the cases aim at.
    for (const unsigned parts : {1u, 2u, 8u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(parts) +
                   " parts");
      std::vector<float> field = {7.0f, 8.0f};
      EXPECT_EQ(Calculate(c.m1, c.m2, field, parts), c.ok);
      EXPECT_EQ(field, expected);
    }
  }
}

// The expected texts are built one index at a time with FloatText. The distance text takes the
// fifth value per line, and the vector text takes "dx,dy". Any split into parts must join back to
// exactly these strings.
TEST(VectorFieldTextTest, PartsGiveTheTextOfOnePass) {
  // Five values per index; only dx, dy and the length are written.
  std::vector<float> field;
  std::mt19937 engine(7);
  for (int k = 0; k < 1000; ++k) {
    // engine() % 201 lies in 0..200, so dx and dy are whole numbers from -100 to 100.
    const float dx = static_cast<float>(static_cast<int>(engine() % 201) - 100);
    const float dy = static_cast<float>(static_cast<int>(engine() % 201) - 100);
    const float values[5] = {1.0f, 2.0f, dx, dy, std::sqrt(dx * dx + dy * dy)};
    field.insert(field.end(), values, values + 5);
  }
  std::string distances;
  std::string vectors;
  for (std::size_t k = 0; k < field.size() / 5; ++k) {
    distances += FloatText(field[k * 5 + 4]) + "\n";
    vectors +=
        FloatText(field[k * 5 + 2]) + "," + FloatText(field[k * 5 + 3]) + "\n";
  }
  for (const unsigned parts : {1u, 2u, 8u}) {
    SCOPED_TRACE(std::to_string(parts) + " parts");
    SetPartCountForTesting(parts);
    const std::string distance_text = DistanceFieldText(field);
    const std::string vector_text = VectorFieldText(field);
    SetPartCountForTesting(0);
    EXPECT_EQ(distance_text, distances);
    EXPECT_EQ(vector_text, vectors);
  }
  // An empty field gives empty text for both writers.
  EXPECT_EQ(DistanceFieldText({}, 1), "");
  EXPECT_EQ(VectorFieldText({}, 1), "");
}

}  // namespace
}  // namespace tarvex_test
