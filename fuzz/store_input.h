// The layout of one input of the store-and-roads fuzzer, shared by the
// harness, which decodes it, and the seed writer, which encodes seeds.
//
// An input is read front to back; reading past its end gives zero bytes, so
// every byte string decodes to some run. In order:
//
//   flags        1 byte: bits 0-2 choose the --normalize value
//                (kNormalizeValues), bit 3 also runs the vector-field road,
//                bit 4 reads a separate second map (else map 2 is the map)
//   spectrum     the input spectrum file (SpectrumKind)
//   map          the map dump file (FileEntry)
//   source       the source dump file (FileEntry)
//   map 2        only with bit 4 (FileEntry)
//
// FileEntry: 1 byte kind (FileKind, taken mod 4), then
//   kMissingFile    nothing: no file at that path
//   kRawFile        u16 length (mod kMaxRawBytes + 1), then that many bytes
//                   (fewer when the input ends first): the whole file
//   kRecordFile     1 byte record count (mod kMaxRecords + 1), one
//                   RecordEntry per record, then 1 signed byte: when not 0,
//                   the file is cut or padded (with 0xA5) by that many bytes
//   kDirectoryFile  nothing: a directory stands at the path
//
// RecordEntry: 1 byte r, then what r asks for:
//   bit 0      set: an empty cell (m_Id 0); clear: m_Id = record number + 1
//   bits 1-2   m_Index: 0 -> -1, 1 -> next byte as int8, 2 -> next 4 bytes
//              as int32, 3 -> the record's own number
//   bits 3-5   bins (BinPattern), with the bytes that pattern reads
//   bit 6      m_Min, m_Max, m_Z and m_Flux are NaN
//   bit 7      padding bytes are 0xFF
//
// SpectrumKind: 1 byte kind (mod 4), then
//   kNoSpectrum       nothing: the named ".csv" file does not exist
//   kRawText          u16 length (mod kMaxTextBytes + 1), then the bytes of a
//                     ".csv" file
//   kSampleText       1 byte header choice (mod kHeaders), u16 sample count
//                     (mod kMaxSamples + 1), then a BinPattern byte and its
//                     bytes: a ".csv" file written from them
//   kWrongExtension   like kSampleText, in a file named ".txt"
//
// BinPattern: 1 byte p (mod 8) and then
//   kZeros        nothing
//   kRamp         1 byte s: value j is j * (s - 128) / 16
//   kConstant     4 bytes: one float for every value
//   kNaNInRamp    1 byte b: a ramp of slope 1 with NaN at (2 * b) mod count
//   kInfInRamp    1 byte b: the same with +infinity
//   kHuge         nothing: every value 3e38
//   kAlternating  nothing: +1e30 and -1e30 in turn
//   kRawFloats    64 bytes: 16 floats, repeated
#ifndef TARVEX_FUZZ_STORE_INPUT_H_
#define TARVEX_FUZZ_STORE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace store_input {

inline constexpr std::uint8_t kVectorFieldFlag = 1u << 3;
inline constexpr std::uint8_t kSecondMapFlag = 1u << 4;
inline constexpr int kNormalizeValues[8] = {0,
                                            1,
                                            2,
                                            -1,
                                            3,
                                            std::numeric_limits<int>::min(),
                                            std::numeric_limits<int>::max(),
                                            2};

enum FileKind : std::uint8_t {
  kMissingFile = 0,
  kRawFile = 1,
  kRecordFile = 2,
  kDirectoryFile = 3,
};

enum SpectrumKind : std::uint8_t {
  kNoSpectrum = 0,
  kRawText = 1,
  kSampleText = 2,
  kWrongExtension = 3,
};

enum BinPattern : std::uint8_t {
  kZeros = 0,
  kRamp = 1,
  kConstant = 2,
  kNaNInRamp = 3,
  kInfInRamp = 4,
  kHuge = 5,
  kAlternating = 6,
  kRawFloats = 7,
};

inline constexpr std::uint8_t kEmptyCell = 1u << 0;
inline constexpr int kIndexShift = 1;
inline constexpr std::uint8_t kIndexMinusOne = 0;
inline constexpr std::uint8_t kIndexInt8 = 1;
inline constexpr std::uint8_t kIndexInt32 = 2;
inline constexpr std::uint8_t kIndexOwnNumber = 3;
inline constexpr int kPatternShift = 3;
inline constexpr std::uint8_t kNaNStatistics = 1u << 6;
inline constexpr std::uint8_t kFilledPadding = 1u << 7;

// Small stores keep every run fast.
inline constexpr std::size_t kMaxRecords = 64;
inline constexpr std::size_t kMaxRawBytes = 8192;
inline constexpr std::size_t kMaxTextBytes = 32768;
inline constexpr std::size_t kMaxSamples = 4000;
inline constexpr std::size_t kHeaders = 4;
inline constexpr std::size_t kRawFloatCount = 16;

// Reads the input front to back; past its end every read gives zeros.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size)
      : m_Data(data), m_Size(size) {}

  std::uint8_t Byte() { return m_Pos < m_Size ? m_Data[m_Pos++] : 0; }
  std::uint16_t U16() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  std::uint32_t U32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{Byte()} << (8 * i);
    return value;
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  float F32() {
    const std::uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
  }
  // Up to `count` bytes, fewer when the input ends first.
  std::string_view Bytes(std::size_t count) {
    const std::size_t left = m_Size - m_Pos;
    if (count > left) count = left;
    std::string_view bytes(reinterpret_cast<const char*>(m_Data + m_Pos),
                           count);
    m_Pos += count;
    return bytes;
  }

 private:
  const std::uint8_t* m_Data;
  std::size_t m_Size;
  std::size_t m_Pos = 0;
};

}  // namespace store_input

#endif  // TARVEX_FUZZ_STORE_INPUT_H_
