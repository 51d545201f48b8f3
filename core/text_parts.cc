#include "core/text_parts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/parallel_tasks.h"

TextBlocks::TextBlocks(std::size_t most_bytes, std::size_t block_bytes)
    : m_NextBytes(std::min(most_bytes, block_bytes)),
      m_BlockBytes(block_bytes) {
  // Listed here, so that a thread that fills the text allocates nothing
  // but its blocks.
  m_Blocks.reserve(most_bytes / block_bytes + 2);
}

TextBlocks::TextBlocks(TextBlocks&& other) noexcept
    : m_NextBytes(other.m_NextBytes),
      m_BlockBytes(other.m_BlockBytes),
      m_Blocks(std::move(other.m_Blocks)),
      m_At(std::exchange(other.m_At, nullptr)),
      m_End(std::exchange(other.m_End, nullptr)) {
  other.m_Blocks.clear();
}

TextBlocks& TextBlocks::operator=(TextBlocks&& other) noexcept {
  if (this != &other) {
    m_NextBytes = other.m_NextBytes;
    m_BlockBytes = other.m_BlockBytes;
    m_Blocks = std::move(other.m_Blocks);
    other.m_Blocks.clear();
    m_At = std::exchange(other.m_At, nullptr);
    m_End = std::exchange(other.m_End, nullptr);
  }
  return *this;
}

void TextBlocks::BeginBlock(std::size_t bytes) {
  if (!m_Blocks.empty()) m_Blocks.back().used = LastUsed();
  // A first block sized too small for this item still takes it whole.
  const std::size_t size = std::max(bytes, m_NextBytes);
  Block block;
  block.bytes = HeapBuffer<char>(size);
  m_Blocks.push_back(std::move(block));
  m_At = m_Blocks.back().bytes.data();
  m_End = m_At + size;
  m_NextBytes = m_BlockBytes;
}

std::size_t TextBlocks::LastUsed() const {
  return static_cast<std::size_t>(m_At - m_Blocks.back().bytes.data());
}

void TextBlocks::Append(std::string_view text) {
  if (text.empty()) return;
  char* at = Reserve(text.size());
  std::memcpy(at, text.data(), text.size());
  Commit(at + text.size());
}

std::size_t TextBlocks::size() const {
  std::size_t size = 0;
  for (std::size_t b = 0; b + 1 < m_Blocks.size(); ++b) {
    size += m_Blocks[b].used;
  }
  return m_Blocks.empty() ? 0 : size + LastUsed();
}

void TextBlocks::AppendPieces(std::vector<std::string_view>* pieces) const {
  for (std::size_t b = 0; b < m_Blocks.size(); ++b) {
    const std::size_t used =
        b + 1 == m_Blocks.size() ? LastUsed() : m_Blocks[b].used;
    if (used != 0) pieces->emplace_back(m_Blocks[b].bytes.data(), used);
  }
}

std::vector<std::string_view> TextParts::Pieces() const {
  std::vector<std::string_view> pieces;
  for (const TextBlocks& part : m_Parts) part.AppendPieces(&pieces);
  return pieces;
}

std::size_t TextParts::size() const {
  std::size_t size = 0;
  for (const TextBlocks& part : m_Parts) size += part.size();
  return size;
}

std::string TextParts::Joined() const {
  std::string text;
  text.reserve(size());
  for (const std::string_view piece : Pieces()) text += piece;
  return text;
}

TextParts BuildTextParts(std::uint64_t count, std::uint64_t min_part,
                         std::size_t item_bytes,
                         const std::function<void(std::uint64_t, std::uint64_t,
                                                  TextBlocks*)>& append,
                         std::size_t block_bytes) {
  const unsigned parts = PartCount(count, min_part);
  std::vector<TextBlocks> texts;
  texts.reserve(parts);
  for (unsigned t = 0; t < parts; ++t) {
    // The part's items at their longest (a bound that cannot overflow).
    const std::uint64_t items =
        PartBegin(count, parts, t + 1) - PartBegin(count, parts, t);
    const std::size_t most_bytes =
        items > SIZE_MAX / item_bytes
            ? SIZE_MAX
            : static_cast<std::size_t>(items) * item_bytes;
    texts.emplace_back(most_bytes, block_bytes);
  }
  RunParallel(parts, [&](unsigned t) {
    // Each part writes through an object of its thread's own: the parts'
    // objects lie side by side, and writing through them in place would
    // make the threads fight over the cache lines that hold their ends.
    TextBlocks text = std::move(texts[t]);
    append(PartBegin(count, parts, t), PartBegin(count, parts, t + 1), &text);
    texts[t] = std::move(text);
  });
  return TextParts(std::move(texts));
}
