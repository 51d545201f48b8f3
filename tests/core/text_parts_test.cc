// TextBlocks and BuildTextParts: a text written in blocks and in parts reads
// back as the text of one pass, for every block size and split.
#include "core/text_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/parallel_tasks.h"

namespace {

// Item i's text: its number and a line end, 2 to 8 bytes.
constexpr std::size_t kItemBytes = 8;

std::string ItemText(std::uint64_t i) {
  return std::to_string(i * 7919 % 1000003) + "\n";
}

void AppendItems(std::uint64_t begin, std::uint64_t end, TextBlocks* text) {
  for (std::uint64_t i = begin; i < end; ++i) {
    const std::string item = ItemText(i);
    char* out = text->Reserve(kItemBytes);
    std::memcpy(out, item.data(), item.size());
    text->Commit(out + item.size());
  }
}

std::string OnePass(std::uint64_t count) {
  std::string text;
  for (std::uint64_t i = 0; i < count; ++i) text += ItemText(i);
  return text;
}

std::string Join(const std::vector<std::string_view>& pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

TEST(TextBlocksTest, ItemsNeverStraddleABlock) {
  struct Case {
    std::size_t most_bytes;
    std::size_t block_bytes;
  };
  const Case kCases[] = {{0, 8},  {3, 8},     {100, 8},
                         {8, 13}, {1000, 64}, {1u << 20, 1u << 20}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.most_bytes) + " bytes expected, blocks of " +
                 std::to_string(c.block_bytes));
    TextBlocks text(c.most_bytes, c.block_bytes);
    AppendItems(0, 500, &text);
    std::vector<std::string_view> pieces;
    text.AppendPieces(&pieces);
    EXPECT_EQ(Join(pieces), OnePass(500));
    EXPECT_EQ(text.size(), OnePass(500).size());
    for (const std::string_view piece : pieces) {
      EXPECT_FALSE(piece.empty());
      EXPECT_LE(piece.size(), std::max(c.block_bytes, kItemBytes));
      EXPECT_EQ(piece.back(), '\n');  // whole items only
    }
  }
}

TEST(TextBlocksTest, AppendAndMoves) {
  TextBlocks text(4, 16);
  std::vector<std::string_view> pieces;
  text.AppendPieces(&pieces);
  EXPECT_TRUE(pieces.empty());
  EXPECT_EQ(text.size(), 0u);

  text.Append("");
  text.Append("abc");
  text.Append("0123456789abcdef");
  text.Append("xyz");
  TextBlocks moved(std::move(text));
  EXPECT_EQ(text.size(), 0u);  // NOLINT(bugprone-use-after-move)
  pieces.clear();
  moved.AppendPieces(&pieces);
  EXPECT_EQ(Join(pieces), "abc0123456789abcdefxyz");

  // A moved-from text starts afresh and leaves the other's blocks alone.
  text.Append("new");
  TextBlocks assigned(1, 1);
  assigned = std::move(moved);
  pieces.clear();
  assigned.AppendPieces(&pieces);
  text.AppendPieces(&pieces);
  EXPECT_EQ(Join(pieces), "abc0123456789abcdefxyznew");
}

TEST(BuildTextPartsTest, PartsGiveTheTextOfOnePass) {
  for (const unsigned parts : {1u, 2u, 8u}) {
    // The split does not depend on the processors of the machine.
    SetPartCountForTesting(parts);
    for (const std::uint64_t count : {0u, 1u, 17u, 5000u}) {
      const std::string expected = OnePass(count);
      for (const std::size_t block_bytes :
           {kItemBytes, std::size_t{100}, kTextBlockBytes}) {
        SCOPED_TRACE(std::to_string(count) + " items in " +
                     std::to_string(parts) + " parts, blocks of " +
                     std::to_string(block_bytes));
        const TextParts text =
            BuildTextParts(count, 1, kItemBytes, AppendItems, block_bytes);
        EXPECT_EQ(Join(text.Pieces()), expected);
        EXPECT_EQ(text.Joined(), expected);
        EXPECT_EQ(text.size(), expected.size());
      }
    }
  }
  SetPartCountForTesting(0);
  EXPECT_EQ(TextParts().Joined(), "");
  EXPECT_TRUE(TextParts().Pieces().empty());
}

TEST(BuildTextPartsTest, MemoryThatRunsOutReachesTheCaller) {
  // A block that cannot be had, and a part whose own allocation fails on
  // another thread: both come back as std::bad_alloc.
  TextBlocks text(0, SIZE_MAX / 2);
  EXPECT_THROW(text.Reserve(SIZE_MAX / 2), std::bad_alloc);
  SetPartCountForTesting(8);
  EXPECT_THROW(BuildTextParts(800, 1, kItemBytes,
                              [](std::uint64_t begin, std::uint64_t end,
                                 TextBlocks* blocks) {
                                if (begin == 700) throw std::bad_alloc();
                                AppendItems(begin, end, blocks);
                              }),
               std::bad_alloc);
  SetPartCountForTesting(0);
}

}  // namespace
