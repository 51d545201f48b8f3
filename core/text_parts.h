// Large texts built side by side in parts and kept in blocks of the heap
// layer, handed out as pieces in order so that they are never joined into
// a second copy.
#ifndef TARVEX_CORE_TEXT_PARTS_H_
#define TARVEX_CORE_TEXT_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/heap_buffer.h"

// The usual size of a text block: one transparent huge page.
inline constexpr std::size_t kTextBlockBytes = std::size_t{2} << 20;

// A text written into blocks of the heap layer one after another. A block
// is begun whenever the next item might not fit in the last one, so the
// text grows a block at a time and is never moved. `most_bytes`, the most
// the text is expected to take, sizes the first block (a smaller text
// needs no more) and the list of blocks; every later block holds
// `block_bytes`.
//
// To append an item: p = Reserve(n), write at most n bytes from p, then
// Commit(p + written).
class TextBlocks {
 public:
  // REQUIRES: block_bytes > 0.
  TextBlocks(std::size_t most_bytes, std::size_t block_bytes);

  TextBlocks(const TextBlocks&) = delete;
  TextBlocks& operator=(const TextBlocks&) = delete;
  // Moving hands the blocks over and leaves the source empty.
  TextBlocks(TextBlocks&& other) noexcept;
  TextBlocks& operator=(TextBlocks&& other) noexcept;

  // Returns where the next `bytes` bytes may be written, beginning a block
  // when the last one has less room. Throws std::bad_alloc when no block is
  // to be had. REQUIRES: bytes <= block_bytes.
  char* Reserve(std::size_t bytes) {
    if (static_cast<std::size_t>(m_End - m_At) < bytes) BeginBlock(bytes);
    return m_At;
  }
  // Takes the bytes from the last Reserve's place up to `end` into the
  // text. REQUIRES: `end` lies within the room that Reserve returned.
  void Commit(char* end) { m_At = end; }

  // Appends `text` (at most block_bytes long) to the text.
  void Append(std::string_view text);

  // The bytes written so far.
  std::size_t size() const;
  // Appends views of the text's blocks, in order, to `pieces`; they stay
  // valid while this object lives and is not appended to.
  void AppendPieces(std::vector<std::string_view>* pieces) const;

 private:
  struct Block {
    HeapBuffer<char> bytes;
    std::size_t used = 0;
  };

  void BeginBlock(std::size_t bytes);
  std::size_t LastUsed() const;

  std::size_t m_NextBytes;
  std::size_t m_BlockBytes;
  std::vector<Block> m_Blocks;
  char* m_At = nullptr;   // the end of the text, in the last block
  char* m_End = nullptr;  // the end of the last block
};

// A text made of parts, in order.
class TextParts {
 public:
  TextParts() = default;
  explicit TextParts(std::vector<TextBlocks> parts)
      : m_Parts(std::move(parts)) {}

  // Views of the whole text, in order, for writing it out; they stay valid
  // while this object lives.
  std::vector<std::string_view> Pieces() const;
  std::size_t size() const;
  // The text as one string (for small texts and tests).
  std::string Joined() const;

 private:
  std::vector<TextBlocks> m_Parts;
};

// Builds the text of items 0 .. count - 1 side by side: the items are split
// into PartCount(count, min_part) contiguous parts, and each part's call
// append(begin, end, &text) writes the text of items begin .. end - 1 into
// blocks of its own, reserving at most `item_bytes` for each item. The
// result is the text one call append(0, count, &text) would give. `append`
// runs on several threads at once; a std::bad_alloc that it or a block
// raises comes back from RunParallel. REQUIRES: 0 < item_bytes <=
// block_bytes.
TextParts BuildTextParts(std::uint64_t count, std::uint64_t min_part,
                         std::size_t item_bytes,
                         const std::function<void(std::uint64_t, std::uint64_t,
                                                  TextBlocks*)>& append,
                         std::size_t block_bytes = kTextBlockBytes);

#endif  // TARVEX_CORE_TEXT_PARTS_H_
