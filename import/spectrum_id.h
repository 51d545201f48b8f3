// The packed spectrum identifier that both readers store in Spectrum::m_Id.
#ifndef TARVEX_IMPORT_SPECTRUM_ID_H_
#define TARVEX_IMPORT_SPECTRUM_ID_H_

#include <cstdint>

// Returns the identifier with the low 16 bits of `plate` in bits 48-63, the
// low 16 bits of `mjd` in bits 32-47, the low 10 bits of `fiber` in bits
// 22-31 and zeros below. Higher bits of the numbers are dropped; negative
// numbers contribute their two's-complement low bits.
constexpr std::uint64_t PackSpectrumId(std::int32_t plate, std::int32_t mjd,
                                       std::int32_t fiber) {
  // Unsigned arithmetic throughout: the shifts drop bits instead of
  // overflowing a signed value.
  const std::uint64_t plate_bits =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(plate));
  const std::uint64_t mjd_bits = static_cast<std::uint32_t>(mjd) & 0xFFFFu;
  const std::uint64_t fiber_bits = static_cast<std::uint32_t>(fiber) & 0x3FFu;
  return ((((plate_bits << 16) | mjd_bits) << 10) | fiber_bits) << 22;
}

static_assert(PackSpectrumId(1, 2, 3) == (std::uint64_t{1} << 48) +
                                             (std::uint64_t{2} << 32) +
                                             (std::uint64_t{3} << 22));

#endif  // TARVEX_IMPORT_SPECTRUM_ID_H_
