// CalculateVectorField called directly: the five values per source index,
// and what the field holds after each kind of refusal.
#include "app/vector_field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform.h"
#include "tests/app/e2e_support.h"

namespace tarvex_test {
namespace {

class VectorFieldTest : public ::testing::Test {
 protected:
  VectorFieldTest() : m_Previous(SetConsoleStream(&m_Console)) {}
  ~VectorFieldTest() override { SetConsoleStream(m_Previous); }

  // Writes the two maps and calculates; `field` is the caller's array.
  bool Calculate(const std::vector<std::int32_t>& m1,
                 const std::vector<std::int32_t>& m2,
                 std::vector<float>& field) {
    WriteDump(m_Dir.Path("m1.bin"), Cells(m1));
    WriteDump(m_Dir.Path("m2.bin"), Cells(m2));
    SpectraVFS map1(m_Dir.Path("m1.bin"), true);
    SpectraVFS map2(m_Dir.Path("m2.bin"), true);
    return CalculateVectorField(map1, map2, field);
  }

  CaseDir m_Dir;
  std::ostringstream m_Console;
  std::ostream* m_Previous;
};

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

TEST_F(VectorFieldTest, SourceOnlyInMap2EmptiesTheField) {
  std::vector<float> field = {7.0f};
  EXPECT_FALSE(Calculate({0, 1, -1, -1}, {0, 1, 3, -1}, field));
  EXPECT_TRUE(field.empty());
}

}  // namespace
}  // namespace tarvex_test
