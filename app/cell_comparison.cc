#include "app/cell_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/log.h"
#include "core/parallel_tasks.h"
#include "core/platform_console.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TARVEX_VECTOR_LOOP 1
#define TARVEX_AVX2 __attribute__((target("avx2")))
#endif

namespace {

constexpr std::size_t kBandBins = 162;
constexpr std::size_t kBand2Start = 162;
constexpr std::size_t kBand3Start = 324;
static_assert(kBand3Start + kBandBins == Spectrum::kNumBins - 1,
              "the last bin belongs to no band");
constexpr std::size_t kTripleSize = 3;
constexpr float kNoResult = -1.0f;

bool InRange(std::int32_t k, std::uint64_t source_count) {
  return k >= 0 && static_cast<std::uint64_t>(k) < source_count;
}

void LogOutOfRange(std::int32_t k, std::uint64_t source_count,
                   std::ostream* log) {
  LogMessage("SOM index to source spectra out of range " + ToString(k) + " / " +
                 ToString(source_count) + "\n",
             log, true);
}

// Only the errors of cells with a result reach the maxima, and they are
// finite and never negative, so the maxima do not depend on the order.
void UpdateMaximum(float error, float* maximum) {
  if (error > *maximum) *maximum = error;
}

// A cell has a result only when its three errors are all finite: a NaN or
// an infinity would blank or poison the scale of every other cell.
bool AllFinite(float e1, float e2, float e3) {
  return std::isfinite(e1) && std::isfinite(e2) && std::isfinite(e3);
}

// The straightforward loop: one cell at a time, each band sum in single
// precision and ascending bin order.
void PlainLoop(const Spectrum& input, SpectraVFS& map, SpectraVFS& source,
               int normalize, std::ostream* log, CellErrors* result) {
  const std::uint64_t cell_count = map.GetNumSpectra();
  const std::uint64_t source_count = source.GetNumSpectra();
  const float* in = input.m_Values;
  std::fill(result->table.begin(), result->table.end(), kNoResult);
  for (std::uint64_t i = 0; i < cell_count; ++i) {
    const Spectrum* cell = map.BeginRead(i);
    if (!cell->IsEmpty()) {
      const std::int32_t k = cell->m_Index;
      if (InRange(k, source_count)) {
        Spectrum* record = source.BeginRead(static_cast<std::uint64_t>(k));
        NormalizeSpectrum(normalize, record);
        const float* src = record->m_Values;
        float e1 = 0.0f;
        float e2 = 0.0f;
        float e3 = 0.0f;
        for (std::size_t j = 0; j < kBandBins; ++j) {
          const float d1 = in[j] - src[j];
          e1 = e1 + d1 * d1;
          const float d2 = in[kBand2Start + j] - src[kBand2Start + j];
          e2 = e2 + d2 * d2;
          const float d3 = in[kBand3Start + j] - src[kBand3Start + j];
          e3 = e3 + d3 * d3;
        }
        if (AllFinite(e1, e2, e3)) {
          UpdateMaximum(e1, &result->max1);
          UpdateMaximum(e2, &result->max2);
          UpdateMaximum(e3, &result->max3);
          float* triple = &result->table[i * kTripleSize];
          triple[0] = e3;
          triple[1] = e2;
          triple[2] = e1;
        }
        source.EndRead(static_cast<std::uint64_t>(k));
      } else {
        LogOutOfRange(k, source_count, log);
      }
    }
    map.EndRead(i);
  }
}

#ifdef TARVEX_VECTOR_LOOP

// The vector loop. Eight records are measured at once, one per lane of a
// 256-bit register, so that each lane adds its own record's terms in bin
// order: every sum keeps the order and the single-precision rounding of
// the plain loop. The records are transposed eight bins at a time.
//
// The source records are visited in the order in which they lie in memory,
// which streams the store instead of jumping through it, each with the
// cells that hold it. Unnormalised, a record gives all its cells the same
// errors and is measured once. Normalised, it is normalised once per cell,
// in cell order, and each visit measures a copy of the bins as they are
// then, so one group may hold several visits of a record. The messages of
// the loop wait and are shown in cell order at its end. The normalisations
// are the record's own
// operations with the same results, bit for bit: sums whose partial sums
// are all exact are added in any order, extremes are taken lane-wise
// unless one is a zero (whose sign depends on the order), and the divisions
// by the flux multiply by its reciprocal except where the product lies
// too near a rounding boundary of the float result. Everything else falls
// back on the record's own operation.

constexpr int kLanes = 8;
// Floats per copy of a normalised record: the bins and room for the last
// band's eight-bin loads.
constexpr std::size_t kCopyFloats = 512;
// How many cells ahead the map fields are fetched, and how many records
// ahead the source records.
constexpr std::uint64_t kMapAhead = 32;
constexpr std::uint64_t kSourceAhead = 4;
// Bins handled eight at a time, and the rest.
constexpr std::size_t kVectorBins = Spectrum::kNumBins / 8 * 8;

// Up to eight records to measure, each with the cells that take its
// errors.
struct Group {
  int count = 0;
  const float* bins[kLanes];
  const std::uint64_t* cells[kLanes];
  std::uint64_t cell_count[kLanes];
};

TARVEX_AVX2 inline void PrefetchLine(const void* p) {
  _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
}

TARVEX_AVX2 inline void PrefetchMapFields(const Spectrum* cell) {
  PrefetchLine(&cell->m_Index);
  PrefetchLine(reinterpret_cast<const char*>(&cell->m_Id) + 7);
}

// Into the second-level cache: the first level's fill buffers are too few
// for whole records, and measured, T2 beats T0 here by a fifth.
TARVEX_AVX2 inline void PrefetchBins(const Spectrum* record) {
  const char* p = reinterpret_cast<const char*>(record->m_Values);
  for (std::size_t offset = 0; offset < sizeof(record->m_Values);
       offset += 64) {
    _mm_prefetch(p + offset, _MM_HINT_T2);
  }
  _mm_prefetch(p + sizeof(record->m_Values) - 1, _MM_HINT_T2);
}

// out[m] holds bin offset + m of rows[0] .. rows[7], one per lane.
TARVEX_AVX2 inline void Transpose8(const float* const* rows, std::size_t offset,
                                   __m256 out[8]) {
  for (int half = 0; half < 2; ++half) {
    const std::size_t at = offset + 4 * static_cast<std::size_t>(half);
    const __m256 t0 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(rows[0] + at)),
                             _mm_loadu_ps(rows[4] + at), 1);
    const __m256 t1 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(rows[1] + at)),
                             _mm_loadu_ps(rows[5] + at), 1);
    const __m256 t2 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(rows[2] + at)),
                             _mm_loadu_ps(rows[6] + at), 1);
    const __m256 t3 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(rows[3] + at)),
                             _mm_loadu_ps(rows[7] + at), 1);
    const __m256 u0 = _mm256_unpacklo_ps(t0, t1);
    const __m256 u1 = _mm256_unpackhi_ps(t0, t1);
    const __m256 u2 = _mm256_unpacklo_ps(t2, t3);
    const __m256 u3 = _mm256_unpackhi_ps(t2, t3);
    __m256* o = out + 4 * half;
    o[0] = _mm256_shuffle_ps(u0, u2, 0x44);
    o[1] = _mm256_shuffle_ps(u0, u2, 0xEE);
    o[2] = _mm256_shuffle_ps(u1, u3, 0x44);
    o[3] = _mm256_shuffle_ps(u1, u3, 0xEE);
  }
}

// Adds bins j .. j + steps - 1 of each band to the lanes' band sums.
TARVEX_AVX2 inline void AddBlock(const float* const* rows, const float* in,
                                 std::size_t j, std::size_t steps, __m256* e1,
                                 __m256* e2, __m256* e3) {
  __m256 a[8];
  __m256 b[8];
  __m256 c[8];
  Transpose8(rows, j, a);
  Transpose8(rows, kBand2Start + j, b);
  Transpose8(rows, kBand3Start + j, c);
  for (std::size_t m = 0; m < steps; ++m) {
    const __m256 d1 = _mm256_sub_ps(_mm256_broadcast_ss(in + j + m), a[m]);
    *e1 = _mm256_add_ps(*e1, _mm256_mul_ps(d1, d1));
    const __m256 d2 =
        _mm256_sub_ps(_mm256_broadcast_ss(in + kBand2Start + j + m), b[m]);
    *e2 = _mm256_add_ps(*e2, _mm256_mul_ps(d2, d2));
    const __m256 d3 =
        _mm256_sub_ps(_mm256_broadcast_ss(in + kBand3Start + j + m), c[m]);
    *e3 = _mm256_add_ps(*e3, _mm256_mul_ps(d3, d3));
  }
}

// Measures the cells of `group` and stores the triples of the lanes whose
// three errors are all finite; the cells of the other lanes get the
// no-result triple, and their errors enter no maximum. Unused lanes measure
// the input against itself: errors of 0 (or NaN), which no maximum takes.
TARVEX_AVX2 void MeasureGroup(const Group& group, const Spectrum& input,
                              float* table, __m256* max1, __m256* max2,
                              __m256* max3) {
  const float* rows[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    rows[l] = l < group.count ? group.bins[l] : input.m_Values;
  }
  const float* in = input.m_Values;
  __m256 e1 = _mm256_setzero_ps();
  __m256 e2 = _mm256_setzero_ps();
  __m256 e3 = _mm256_setzero_ps();
  constexpr std::size_t kWholeBlocks = kBandBins / 8 * 8;
  for (std::size_t j = 0; j < kWholeBlocks; j += 8) {
    AddBlock(rows, in, j, 8, &e1, &e2, &e3);
  }
  AddBlock(rows, in, kWholeBlocks, kBandBins - kWholeBlocks, &e1, &e2, &e3);
  // |e| < infinity in all three bands, as AllFinite; a NaN fails it.
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 infinity =
      _mm256_set1_ps(std::numeric_limits<float>::infinity());
  const __m256 finite = _mm256_and_ps(
      _mm256_and_ps(
          _mm256_cmp_ps(_mm256_and_ps(e1, magnitude), infinity, _CMP_LT_OQ),
          _mm256_cmp_ps(_mm256_and_ps(e2, magnitude), infinity, _CMP_LT_OQ)),
      _mm256_cmp_ps(_mm256_and_ps(e3, magnitude), infinity, _CMP_LT_OQ));
  // (e > max) ? e : max, lane by lane, as the plain loop's maxima; a lane
  // without a result offers +0, which no maximum (at least +0) takes.
  *max1 = _mm256_max_ps(_mm256_and_ps(e1, finite), *max1);
  *max2 = _mm256_max_ps(_mm256_and_ps(e2, finite), *max2);
  *max3 = _mm256_max_ps(_mm256_and_ps(e3, finite), *max3);
  const int finite_lanes = _mm256_movemask_ps(finite);
  alignas(32) float v1[kLanes];
  alignas(32) float v2[kLanes];
  alignas(32) float v3[kLanes];
  _mm256_store_ps(v1, e1);
  _mm256_store_ps(v2, e2);
  _mm256_store_ps(v3, e3);
  for (int l = 0; l < group.count; ++l) {
    if ((finite_lanes & (1 << l)) == 0) {
      v1[l] = kNoResult;
      v2[l] = kNoResult;
      v3[l] = kNoResult;
    }
    for (std::uint64_t c = 0; c < group.cell_count[l]; ++c) {
      float* triple = table + group.cells[l][c] * kTripleSize;
      triple[0] = v3[l];
      triple[1] = v2[l];
      triple[2] = v1[l];
    }
  }
}

// The in-order double sum of the bins that CalculateFlux forms, when every
// partial sum is exact in double precision, whatever the order: all bins
// finite and normal or zero, and the exponents of the non-zero ones at
// most 20 apart (each bin is then a multiple of 2^(e_min - 23) and every
// partial sum is below 487 * 2^(e_max + 1), which needs at most 53 bits).
// Returns false when this does not hold. On true, *low and *high are the
// smallest and largest biased exponents of the non-zero bins (0xFF and 0
// when every bin is zero).
TARVEX_AVX2 bool ExactBinSum(const float* v, double* sum,
                             std::uint32_t* low_out, std::uint32_t* high_out) {
  const __m256i exponent_mask = _mm256_set1_epi32(0xFF);
  const __m256i magnitude_mask = _mm256_set1_epi32(0x7FFFFFFF);
  __m256i max_exponent = _mm256_setzero_si256();
  __m256i min_exponent = exponent_mask;
  __m256i bad = _mm256_setzero_si256();
  __m256d s0 = _mm256_setzero_pd();
  __m256d s1 = _mm256_setzero_pd();
  for (std::size_t i = 0; i < kVectorBins; i += 8) {
    const __m256 x = _mm256_loadu_ps(v + i);
    const __m256i bits = _mm256_castps_si256(x);
    const __m256i exponent =
        _mm256_and_si256(_mm256_srli_epi32(bits, 23), exponent_mask);
    const __m256i zero = _mm256_cmpeq_epi32(
        _mm256_and_si256(bits, magnitude_mask), _mm256_setzero_si256());
    const __m256i no_exponent =
        _mm256_cmpeq_epi32(exponent, _mm256_setzero_si256());
    bad = _mm256_or_si256(bad, _mm256_cmpeq_epi32(exponent, exponent_mask));
    bad = _mm256_or_si256(bad, _mm256_andnot_si256(zero, no_exponent));
    max_exponent = _mm256_max_epu32(max_exponent, exponent);
    min_exponent = _mm256_min_epu32(
        min_exponent,
        _mm256_or_si256(exponent, _mm256_and_si256(zero, exponent_mask)));
    s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(_mm256_castps256_ps128(x)));
    s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
  }
  if (!_mm256_testz_si256(bad, bad)) return false;
  alignas(32) std::uint32_t highs[8];
  alignas(32) std::uint32_t lows[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(highs), max_exponent);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lows), min_exponent);
  std::uint32_t high = 0;
  std::uint32_t low = 0xFF;
  for (int l = 0; l < 8; ++l) {
    high = std::max(high, highs[l]);
    low = std::min(low, lows[l]);
  }
  double tail = 0.0;
  for (std::size_t i = kVectorBins; i < Spectrum::kNumBins; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, v + i, sizeof(bits));
    const std::uint32_t exponent = (bits >> 23) & 0xFF;
    if ((bits & 0x7FFFFFFF) == 0) continue;
    if (exponent == 0 || exponent == 0xFF) return false;
    high = std::max(high, exponent);
    low = std::min(low, exponent);
    tail += static_cast<double>(v[i]);
  }
  if (low != 0xFF && high - low > 20) return false;
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, _mm256_add_pd(s0, s1));
  *sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + tail;
  *low_out = low;
  *high_out = high;
  return true;
}

// CalculateMinMax's extremes, taken lane by lane with its own strict
// comparisons (vminps(x, m) is x < m ? x : m). Equal non-zero floats are
// the same bits, so the result is the in-order one unless an extreme is a
// zero; returns false then.
TARVEX_AVX2 bool FastMinMax(const float* v, float* min, float* max) {
  const float start_min = std::numeric_limits<float>::max();
  const float start_max = -std::numeric_limits<float>::max();
  __m256 lo0 = _mm256_set1_ps(start_min);
  __m256 lo1 = lo0;
  __m256 hi0 = _mm256_set1_ps(start_max);
  __m256 hi1 = hi0;
  std::size_t i = 0;
  for (; i + 16 <= kVectorBins; i += 16) {
    const __m256 x0 = _mm256_loadu_ps(v + i);
    const __m256 x1 = _mm256_loadu_ps(v + i + 8);
    lo0 = _mm256_min_ps(x0, lo0);
    hi0 = _mm256_max_ps(x0, hi0);
    lo1 = _mm256_min_ps(x1, lo1);
    hi1 = _mm256_max_ps(x1, hi1);
  }
  for (; i < kVectorBins; i += 8) {
    const __m256 x = _mm256_loadu_ps(v + i);
    lo0 = _mm256_min_ps(x, lo0);
    hi0 = _mm256_max_ps(x, hi0);
  }
  alignas(32) float los[16];
  alignas(32) float his[16];
  _mm256_store_ps(los, lo0);
  _mm256_store_ps(los + 8, lo1);
  _mm256_store_ps(his, hi0);
  _mm256_store_ps(his + 8, hi1);
  float lo = start_min;
  float hi = start_max;
  for (int l = 0; l < 16; ++l) {
    if (los[l] < lo) lo = los[l];
    if (his[l] > hi) hi = his[l];
  }
  for (std::size_t t = kVectorBins; t < Spectrum::kNumBins; ++t) {
    if (v[t] < lo) lo = v[t];
    if (v[t] > hi) hi = v[t];
  }
  if (lo == 0.0f || hi == 0.0f) return false;
  *min = lo;
  *max = hi;
  return true;
}

// Sets m_Flux as CalculateFlux does. Returns true with the exponent range
// of the non-zero bins when the sum was exact (see ExactBinSum).
TARVEX_AVX2 bool SetFlux(Spectrum* s, std::uint32_t* low, std::uint32_t* high) {
  double sum;
  if (ExactBinSum(s->m_Values, &sum, low, high)) {
    s->m_Flux = static_cast<float>(sum);
    return true;
  }
  s->CalculateFlux();
  return false;
}

TARVEX_AVX2 void SetMinMax(Spectrum* s) {
  float min;
  float max;
  if (FastMinMax(s->m_Values, &min, &max)) {
    s->m_Min = min;
    s->m_Max = max;
  } else {
    s->CalculateMinMax();
  }
}

// Spectrum::NormalizeByAmplitude, with the same result bit for bit; the
// bins afterwards also go to `copy`.
TARVEX_AVX2 void NormalizeByAmplitudeFast(Spectrum* s, float* copy,
                                          std::string* warning) {
  std::uint32_t low;
  std::uint32_t high;
  SetFlux(s, &low, &high);
  SetMinMax(s);
  const float range = s->m_Max - s->m_Min;
  float* v = s->m_Values;
  if (range <= 0.0f) {
    // The bins stay as they are; the warning is kept to be shown in cell
    // order.
    *warning = AmplitudeWarning(*s);
    std::memcpy(copy, v, sizeof(s->m_Values));
    return;
  }
  const __m256 r = _mm256_set1_ps(range);
  for (std::size_t i = 0; i < kVectorBins; i += 8) {
    const __m256 q = _mm256_div_ps(_mm256_loadu_ps(v + i), r);
    _mm256_storeu_ps(v + i, q);
    _mm256_storeu_ps(copy + i, q);
  }
  for (std::size_t i = kVectorBins; i < Spectrum::kNumBins; ++i) {
    v[i] /= range;
    copy[i] = v[i];
  }
}

// Spectrum::NormalizeByFlux, with the same result bit for bit; the bins
// afterwards also go to `copy`.
//
// Each quotient float(double(bin) / divisor) is taken as the product of the
// bin with the reciprocal of the divisor. That product lies within a few
// units in the last place (double) of the true quotient, so where no float
// rounding boundary lies that near (a boundary is a double whose low 29
// significand bits are 0x10000000) both round to the same float, provided
// the products are normal floats, which the exponent range of the bins
// settles for the whole record. Should any product lie near a boundary,
// the record is divided out instead.
TARVEX_AVX2 void NormalizeByFluxFast(Spectrum* s, float* copy) {
  std::uint32_t low;
  std::uint32_t high;
  const bool exact_sum = SetFlux(s, &low, &high);
  float* v = s->m_Values;
  if (s->m_Flux <= 0.0f) {
    std::memcpy(copy, v, sizeof(s->m_Values));
    return;
  }
  const double divisor = static_cast<double>(s->m_Flux) * 0.001;
  const double reciprocal = 1.0 / divisor;
  // Every non-zero bin lies in [2^(low - 127), 2^(high - 126)).
  const bool normal_products =
      exact_sum && divisor <= std::numeric_limits<double>::max() &&
      (low == 0xFF ||
       (std::ldexp(reciprocal, static_cast<int>(low) - 127) >= 0x1p-124 &&
        std::ldexp(reciprocal, static_cast<int>(high) - 126) <= 0x1p126));
  if (normal_products) {
    const __m256d r = _mm256_set1_pd(reciprocal);
    const __m256i low_bits = _mm256_set1_epi64x(0x1FFFFFFF);
    const __m256i window_start = _mm256_set1_epi64x(0x10000000 - 16);
    const __m256i window_size = _mm256_set1_epi64x(33);
    __m256i near = _mm256_setzero_si256();
    for (std::size_t i = 0; i < kVectorBins; i += 4) {
      const __m256d product =
          _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(v + i)), r);
      const __m256i from_boundary = _mm256_and_si256(
          _mm256_sub_epi64(_mm256_castpd_si256(product), window_start),
          low_bits);
      near =
          _mm256_or_si256(near, _mm256_cmpgt_epi64(window_size, from_boundary));
      _mm_storeu_ps(copy + i, _mm256_cvtpd_ps(product));
    }
    if (_mm256_testz_si256(near, near)) {
      for (std::size_t i = kVectorBins; i < Spectrum::kNumBins; ++i) {
        copy[i] = static_cast<float>(static_cast<double>(v[i]) / divisor);
      }
      std::memcpy(v, copy, sizeof(s->m_Values));
      SetMinMax(s);
      return;
    }
  }
  for (std::size_t i = 0; i < Spectrum::kNumBins; ++i) {
    v[i] = static_cast<float>(static_cast<double>(v[i]) / divisor);
  }
  std::memcpy(copy, v, sizeof(s->m_Values));
  SetMinMax(s);
}

TARVEX_AVX2 float LaneMaximum(__m256 lanes) {
  alignas(32) float v[kLanes];
  _mm256_store_ps(v, lanes);
  float maximum = 0.0f;
  for (float e : v) UpdateMaximum(e, &maximum);
  return maximum;
}

// A console text or a log line of the loop, to be shown in cell order.
struct Message {
  std::uint64_t cell;
  std::int32_t index;   // the out-of-range index, for a log line
  std::string warning;  // else the normalisation warning
};

// Reads the source index of cells begin .. end - 1 into index_of, or -1 for
// an empty cell or one out of range, whose triple in `table` is then the
// no-result triple; the out-of-range ones go to `messages`.
TARVEX_AVX2 void GatherIndices(SpectraVFS& map, std::uint64_t source_count,
                               std::uint64_t begin, std::uint64_t end,
                               std::int32_t* index_of, float* table,
                               std::vector<Message>* messages) {
  for (std::uint64_t i = begin; i < end; ++i) {
    if (i + kMapAhead < end) PrefetchMapFields(map.BeginRead(i + kMapAhead));
    const Spectrum* cell = map.BeginRead(i);
    index_of[i] = -1;
    if (!cell->IsEmpty()) {
      const std::int32_t k = cell->m_Index;
      if (InRange(k, source_count)) {
        index_of[i] = k;
      } else {
        messages->push_back({i, k, std::string()});
      }
    }
    if (index_of[i] < 0) {
      float* triple = table + i * kTripleSize;
      triple[0] = kNoResult;
      triple[1] = kNoResult;
      triple[2] = kNoResult;
    }
    map.EndRead(i);
  }
}

// What one thread's records give: the band maxima of their cells and the
// warnings of their normalisations.
struct Share {
  float max1 = 0.0f;
  float max2 = 0.0f;
  float max3 = 0.0f;
  std::vector<Message> messages;
};

// Measures source records begin .. end - 1, each with the cells that hold
// it: `cells[first[k]]` .. `cells[first[k + 1] - 1]`, in cell order.
TARVEX_AVX2 void MeasureRecords(const Spectrum& input, SpectraVFS& source,
                                int normalize, const std::uint64_t* first,
                                const std::uint64_t* cells, std::uint64_t begin,
                                std::uint64_t end, float* table, Share* share) {
  const bool normalizes = normalize == 1 || normalize == 2;
  std::vector<float> copies(normalizes ? kLanes * kCopyFloats : 0);
  __m256 max1 = _mm256_setzero_ps();
  __m256 max2 = _mm256_setzero_ps();
  __m256 max3 = _mm256_setzero_ps();
  Group group;
  std::string warning;
  for (std::uint64_t k = begin; k < end; ++k) {
    const std::uint64_t first_cell = first[k];
    const std::uint64_t end_cell = first[k + 1];
    if (first_cell == end_cell) continue;
    if (k + kSourceAhead < end) {
      PrefetchBins(source.BeginRead(k + kSourceAhead));
    }
    Spectrum* record = source.BeginRead(k);
    if (!normalizes) {
      // Every cell of an unchanged record gets the same errors.
      group.bins[group.count] = record->m_Values;
      group.cells[group.count] = &cells[first_cell];
      group.cell_count[group.count] = end_cell - first_cell;
      if (++group.count == kLanes) {
        MeasureGroup(group, input, table, &max1, &max2, &max3);
        group.count = 0;
      }
    } else {
      for (std::uint64_t v = first_cell; v < end_cell; ++v) {
        float* copy =
            &copies[static_cast<std::size_t>(group.count) * kCopyFloats];
        if (normalize == 1) {
          NormalizeByAmplitudeFast(record, copy, &warning);
          if (!warning.empty()) {
            share->messages.push_back({cells[v], 0, std::move(warning)});
            warning.clear();
          }
        } else {
          NormalizeByFluxFast(record, copy);
        }
        group.bins[group.count] = copy;
        group.cells[group.count] = &cells[v];
        group.cell_count[group.count] = 1;
        if (++group.count == kLanes) {
          MeasureGroup(group, input, table, &max1, &max2, &max3);
          group.count = 0;
        }
      }
    }
    source.EndRead(k);
  }
  if (group.count > 0) MeasureGroup(group, input, table, &max1, &max2, &max3);
  share->max1 = LaneMaximum(max1);
  share->max2 = LaneMaximum(max2);
  share->max3 = LaneMaximum(max3);
}

// The fast loop, run by several threads. The cells are split into parts
// that gather their source indices side by side; then the source records
// are split into parts of about equal visits, each measured by its own
// thread. Every record, with all its visits, belongs to one part, so its
// visits keep the cell order; the maxima take finite errors only and so do
// not depend on the order in which the parts combine.
void VectorLoop(const Spectrum& input, SpectraVFS& map, SpectraVFS& source,
                int normalize, std::ostream* log, std::uint64_t min_share,
                CellErrors* result) {
  const std::uint64_t cell_count = map.GetNumSpectra();
  const std::uint64_t source_count = source.GetNumSpectra();

  // Every triple is written once: here for the cells without a record to
  // measure, by MeasureRecords for the others.
  float* table = result->table.data();
  HeapBuffer<std::int32_t> index_of(cell_count);
  const unsigned cell_parts = PartCount(cell_count, min_share);
  std::vector<std::vector<Message>> range_messages(cell_parts);
  RunParallel(cell_parts, [&](unsigned t) {
    GatherIndices(map, source_count, PartBegin(cell_count, cell_parts, t),
                  PartBegin(cell_count, cell_parts, t + 1), index_of.data(),
                  table, &range_messages[t]);
  });

  // The cells of each source record, in cell order: `first[k]` to
  // `first[k + 1]` in `cells`. A counting sort: first[k + 1] counts the
  // cells of record k, the sums then give each record's start, and placing
  // a cell moves its record's start on by one, so that afterwards first[k]
  // is where record k + 1 starts, and one shift puts every start back.
  HeapBuffer<std::uint64_t> first(source_count + 1, /*zero_fill=*/true);
  for (std::uint64_t i = 0; i < cell_count; ++i) {
    if (index_of[i] >= 0) ++first[static_cast<std::size_t>(index_of[i]) + 1];
  }
  for (std::uint64_t k = 0; k < source_count; ++k) first[k + 1] += first[k];
  HeapBuffer<std::uint64_t> cells(first[source_count]);
  for (std::uint64_t i = 0; i < cell_count; ++i) {
    if (index_of[i] >= 0)
      cells[first[static_cast<std::size_t>(index_of[i])]++] = i;
  }
  for (std::uint64_t k = source_count; k > 0; --k) first[k] = first[k - 1];
  first[0] = 0;
  index_of.Reset();

  // Record k starts part t when first[k] is the first at or past the
  // part's share of the visits.
  const std::uint64_t visits = cells.size();
  const unsigned parts = PartCount(visits, min_share);
  std::vector<std::uint64_t> bounds(parts + 1, source_count);
  bounds[0] = 0;
  for (unsigned t = 1; t < parts; ++t) {
    const std::uint64_t at = PartBegin(visits, parts, t);
    bounds[t] = static_cast<std::uint64_t>(
        std::lower_bound(first.begin(), first.end() - 1, at) - first.begin());
  }
  std::vector<Share> shares(parts);
  RunParallel(parts, [&](unsigned t) {
    MeasureRecords(input, source, normalize, first.data(), cells.data(),
                   bounds[t], bounds[t + 1], table, &shares[t]);
  });

  std::vector<Message> messages;
  for (std::vector<Message>& part : range_messages) {
    for (Message& m : part) messages.push_back(std::move(m));
  }
  for (Share& share : shares) {
    UpdateMaximum(share.max1, &result->max1);
    UpdateMaximum(share.max2, &result->max2);
    UpdateMaximum(share.max3, &result->max3);
    for (Message& m : share.messages) messages.push_back(std::move(m));
  }
  std::stable_sort(
      messages.begin(), messages.end(),
      [](const Message& a, const Message& b) { return a.cell < b.cell; });
  for (const Message& m : messages) {
    if (m.warning.empty()) {
      LogOutOfRange(m.index, source_count, log);
    } else {
      ConsoleWrite(m.warning);
    }
  }
}

bool HasVectorLoop() { return __builtin_cpu_supports("avx2"); }

#endif  // TARVEX_VECTOR_LOOP

}  // namespace

void NormalizeSpectrum(int normalize, Spectrum* spectrum) {
  if (normalize == 1) {
    spectrum->NormalizeByAmplitude();
  } else if (normalize == 2) {
    spectrum->NormalizeByFlux();
  }
}

void CompareCells(const Spectrum& input, SpectraVFS& map, SpectraVFS& source,
                  int normalize, std::ostream* log, CellErrors* result,
                  CellLoop loop, std::uint64_t min_share) {
  // Each loop writes every triple of the table.
  result->table = HeapBuffer<float>(map.GetNumSpectra() * kTripleSize);
  result->max1 = 0.0f;
  result->max2 = 0.0f;
  result->max3 = 0.0f;
#ifdef TARVEX_VECTOR_LOOP
  if (loop == CellLoop::kFast && HasVectorLoop()) {
    VectorLoop(input, map, source, normalize, log, min_share, result);
    return;
  }
#else
  (void)loop;
  (void)min_share;
#endif
  PlainLoop(input, map, source, normalize, log, result);
}
