// The spectrum record: 487 bins, their statistics and the spectrum's
// identification, laid out exactly as one 2000-byte record of a dump file.
#ifndef TARVEX_CORE_SPECTRUM_H_
#define TARVEX_CORE_SPECTRUM_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

class Spectrum {
 public:
  static constexpr std::size_t kNumBins = 487;
  // The largest number of input samples a reader takes from a file.
  static constexpr std::size_t kMaxSamples = 3900;

  // A cleared record, as after Clear().
  Spectrum();

  // Sets m_Min 0, m_Max 1, m_Index -1 and every other field (bins included)
  // to 0. The padding bytes are left as they are.
  void Clear();

  // Sets m_Min and m_Max from the bins with strict comparisons, starting
  // from +/- the largest finite float: NaN bins change nothing.
  void CalculateMinMax();

  // Sets m_Flux to the sum of the bins, added in order in double precision.
  void CalculateFlux();

  // Divides the bins by m_Max - m_Min (after recomputing flux, min and max).
  // When that range is not positive, prints a warning on the console and
  // leaves the bins unchanged.
  void NormalizeByAmplitude();

  // When the bin sum is positive (or NaN), divides the bins by a thousandth
  // of it and recomputes m_Min and m_Max. m_Flux keeps the earlier sum.
  void NormalizeByFlux();

  // True when m_Id is 0, the mark of an empty record.
  bool IsEmpty() const;

  // True when m_Min, m_Max, m_Z, m_Flux and every bin are finite and no bin
  // exceeds 1e12 in magnitude.
  bool CheckConsistency() const;

  // Fills the record from a FITS spectrum image (defined in import/).
  // Returns true when the record holds a usable spectrum.
  bool LoadFromFITS(const std::string& path);

  // Fills the record from a ".csv" text spectrum (defined in import/).
  // Returns true when the record holds a usable spectrum.
  bool LoadFromCSV(const std::string& path);

  float m_Values[kNumBins];
  float m_Min;
  float m_Max;
  std::int32_t m_Index;
  std::int16_t m_SamplesRead;
  std::uint64_t m_Id;
  std::int32_t m_Type;
  double m_Z;
  float m_Flux;
  std::uint8_t m_BadPixelFlag;
};

// The record is the dump file's format: it must keep this exact layout and
// stay usable in place in a block read from a file.
static_assert(std::endian::native == std::endian::little,
              "dump files are little-endian records");
static_assert(sizeof(Spectrum) == 2000);
static_assert(alignof(Spectrum) == 8);
static_assert(std::is_standard_layout_v<Spectrum>);
static_assert(std::is_trivially_copyable_v<Spectrum>);
static_assert(offsetof(Spectrum, m_Values) == 0);
static_assert(offsetof(Spectrum, m_Min) == 1948);
static_assert(offsetof(Spectrum, m_Max) == 1952);
static_assert(offsetof(Spectrum, m_Index) == 1956);
static_assert(offsetof(Spectrum, m_SamplesRead) == 1960);
static_assert(offsetof(Spectrum, m_Id) == 1968);
static_assert(offsetof(Spectrum, m_Type) == 1976);
static_assert(offsetof(Spectrum, m_Z) == 1984);
static_assert(offsetof(Spectrum, m_Flux) == 1992);
static_assert(offsetof(Spectrum, m_BadPixelFlag) == 1996);

// The console warning NormalizeByAmplitude writes for `spectrum` when the
// range of its bins is not positive, from its m_Id and m_Min.
std::string AmplitudeWarning(const Spectrum& spectrum);

// Bytes per record in a dump file.
inline constexpr std::uint64_t kRecordSize = sizeof(Spectrum);

#endif  // TARVEX_CORE_SPECTRUM_H_
