// survey_gen: writes the files of a survey-sized run into a folder outside
// the repository:
//   sources.bin  source spectra (default 500,000 records, 0.95 GB)
//   map.bin      a map of cells holding source indices (default 1,000,000
//                cells, 1.9 GB): a few per cent empty, many cells sharing a
//                source with a neighbour, some sharing one far away
//   vecmap.bin   a second map of the same size for the vector field: each
//                source index 0 .. n - 1 at most once, every index that
//                map.bin holds included, the rest -1 in a few per cent of
//                the cells; run the field as --m1 vecmap.bin --m2 map.bin
//   input.csv    a text spectrum of 3900 samples like the sources
//
// The spectra are smooth: a sloped continuum, a handful of Gaussian lines
// and a little noise, mixed from a small set of templates so that millions
// of records are written in seconds.
//
// Usage: survey_gen DIR [--cells N] [--sources S] [--empty PERCENT]
//                       [--nan-every K] [--seed SEED]
// N must be a square. --nan-every K puts a NaN bin into every K-th source
// record (default 0: none).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/spectrum.h"

namespace {

constexpr int kTemplates = 64;
constexpr std::size_t kBins = Spectrum::kNumBins;
constexpr std::size_t kChunkRecords = 4096;

// splitmix64: fast, good enough for test data, the same on every machine.
struct Rng {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }
};

struct Config {
  std::string dir;
  std::uint64_t cells = 1000000;
  std::uint64_t sources = 500000;
  double empty_percent = 3.0;
  std::uint64_t nan_every = 0;
  std::uint64_t seed = 20111109;
};

// Smooth spectra over 487 bins: a power-law continuum with lines.
std::vector<float> MakeTemplates(Rng& rng) {
  std::vector<float> t(kTemplates * kBins);
  for (int i = 0; i < kTemplates; ++i) {
    const double level = 20.0 + 80.0 * rng.Uniform();
    const double slope = -1.5 + 3.0 * rng.Uniform();
    const int lines = 3 + static_cast<int>(rng.Below(6));
    double centre[8], width[8], height[8];
    for (int l = 0; l < lines; ++l) {
      centre[l] = 20.0 + 447.0 * rng.Uniform();
      width[l] = 1.5 + 4.0 * rng.Uniform();
      height[l] = (rng.Uniform() < 0.7 ? 1.0 : -0.6) * level *
                  (0.2 + 1.5 * rng.Uniform());
    }
    for (std::size_t b = 0; b < kBins; ++b) {
      const double x = (static_cast<double>(b) + 1.0) / kBins;
      double v = level * std::pow(x + 0.2, slope);
      for (int l = 0; l < lines; ++l) {
        const double d = (static_cast<double>(b) - centre[l]) / width[l];
        v += height[l] * std::exp(-0.5 * d * d);
      }
      t[i * kBins + b] = static_cast<float>(std::max(v, 0.5));
    }
  }
  return t;
}

void SetStatistics(Spectrum& s) {
  float min = std::numeric_limits<float>::max();
  float max = -std::numeric_limits<float>::max();
  for (std::size_t b = 0; b < kBins; ++b) {
    if (s.m_Values[b] < min) min = s.m_Values[b];
    if (s.m_Values[b] > max) max = s.m_Values[b];
  }
  s.m_Min = min;
  s.m_Max = max;
}

std::uint64_t PackId(std::uint64_t plate, std::uint64_t mjd,
                     std::uint64_t fiber) {
  return (((mjd & 0xFFFF) | (plate << 16)) << 10 | (fiber & 0x3FF)) << 22;
}

// One source spectrum: two templates mixed, scaled and lightly noised.
void MakeSource(const std::vector<float>& templates, Rng& rng,
                std::uint64_t index, Spectrum& s) {
  s.Clear();
  const float* a = &templates[rng.Below(kTemplates) * kBins];
  const float* b = &templates[rng.Below(kTemplates) * kBins];
  const float w = static_cast<float>(rng.Uniform());
  const float scale = static_cast<float>(0.5 + 1.5 * rng.Uniform());
  std::uint64_t bits = rng.Next();
  for (std::size_t i = 0; i < kBins; ++i) {
    if ((i & 7) == 0) bits = rng.Next();
    // Noise of +-2 per cent from 8 bits of the word.
    const float noise =
        1.0f + (static_cast<float>((bits >> ((i & 7) * 8)) & 0xFF) - 127.5f) *
                   (0.02f / 127.5f);
    s.m_Values[i] = (w * a[i] + (1.0f - w) * b[i]) * scale * noise;
  }
  SetStatistics(s);
  s.m_SamplesRead = static_cast<std::int16_t>(kBins);
  s.m_Id = PackId(266 + index / 640, 51630 + index % 997, index % 640);
  s.m_Type = 1 << static_cast<int>(rng.Below(5));
  s.m_Z = 0.5 * rng.Uniform();
}

bool ParseArgs(int argc, char** argv, Config& config) {
  if (argc < 2) return false;
  config.dir = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--cells") {
      config.cells = std::strtoull(value, nullptr, 10);
    } else if (name == "--sources") {
      config.sources = std::strtoull(value, nullptr, 10);
    } else if (name == "--empty") {
      config.empty_percent = std::strtod(value, nullptr);
    } else if (name == "--nan-every") {
      config.nan_every = std::strtoull(value, nullptr, 10);
    } else if (name == "--seed") {
      config.seed = std::strtoull(value, nullptr, 10);
    } else {
      return false;
    }
  }
  if ((argc - 2) % 2 != 0) return false;
  const auto side = static_cast<std::uint64_t>(
      std::llround(std::sqrt(static_cast<double>(config.cells))));
  if (side * side != config.cells) {
    std::fprintf(stderr, "survey_gen: --cells must be a square\n");
    return false;
  }
  return config.sources > 0 && config.sources < config.cells;
}

class RecordWriter {
 public:
  explicit RecordWriter(const std::string& path)
      : m_Path(path), m_File(std::fopen(path.c_str(), "wb")) {
    m_Chunk.resize(kChunkRecords);
  }
  ~RecordWriter() { Close(); }
  bool ok() const { return m_File != nullptr && m_Ok; }
  Spectrum& Next() {
    if (m_Used == kChunkRecords) FlushChunk();
    return m_Chunk[m_Used++];
  }
  bool Close() {
    if (m_File == nullptr) return false;
    FlushChunk();
    m_Ok = std::fclose(m_File) == 0 && m_Ok;
    m_File = nullptr;
    if (!m_Ok)
      std::fprintf(stderr, "survey_gen: cannot write %s\n", m_Path.c_str());
    return m_Ok;
  }

 private:
  void FlushChunk() {
    if (m_Used != 0 &&
        std::fwrite(m_Chunk.data(), kRecordSize, m_Used, m_File) != m_Used) {
      m_Ok = false;
    }
    m_Used = 0;
  }
  std::string m_Path;
  std::FILE* m_File;
  std::vector<Spectrum> m_Chunk;
  std::size_t m_Used = 0;
  bool m_Ok = true;
};

// Source index of every map cell, -1 for an empty cell. Cells copy the
// source of their left or upper neighbour about half of the time, as the
// cells around a spectrum's best match do in a trained map; the rest take
// the sources in a shuffled order, and once those run out, random ones.
std::vector<std::int32_t> AssignCells(const Config& config, Rng& rng) {
  const std::uint64_t side = static_cast<std::uint64_t>(
      std::llround(std::sqrt(static_cast<double>(config.cells))));
  std::vector<std::int32_t> fresh(config.sources);
  for (std::uint64_t k = 0; k < config.sources; ++k) {
    fresh[k] = static_cast<std::int32_t>(k);
  }
  for (std::uint64_t k = config.sources; k > 1; --k) {
    std::swap(fresh[k - 1], fresh[rng.Below(k)]);
  }
  std::vector<std::int32_t> cells(config.cells, -1);
  std::uint64_t next_fresh = 0;
  const double empty = config.empty_percent / 100.0;
  for (std::uint64_t i = 0; i < config.cells; ++i) {
    if (rng.Uniform() < empty) continue;
    const std::uint64_t x = i % side;
    const std::int32_t left = x > 0 ? cells[i - 1] : -1;
    const std::int32_t up = i >= side ? cells[i - side] : -1;
    const double r = rng.Uniform();
    if (r < 0.30 && left >= 0) {
      cells[i] = left;
    } else if (r < 0.45 && up >= 0) {
      cells[i] = up;
    } else if (next_fresh < fresh.size()) {
      cells[i] = fresh[next_fresh++];
    } else {
      cells[i] = static_cast<std::int32_t>(rng.Below(config.sources));
    }
  }
  return cells;
}

// A permutation of 0 .. n - 1 over the cells of the second map, with a few
// per cent of the indices that the first map does not hold left out.
std::vector<std::int32_t> AssignVectorCells(
    const Config& config, const std::vector<std::int32_t>& map_cells,
    Rng& rng) {
  std::vector<bool> held(config.cells, false);
  for (std::int32_t k : map_cells) {
    if (k >= 0) held[static_cast<std::size_t>(k)] = true;
  }
  std::vector<std::int32_t> cells(config.cells);
  for (std::uint64_t k = 0; k < config.cells; ++k) {
    cells[k] = static_cast<std::int32_t>(k);
  }
  for (std::uint64_t k = config.cells; k > 1; --k) {
    std::swap(cells[k - 1], cells[rng.Below(k)]);
  }
  for (std::int32_t& k : cells) {
    if (!held[static_cast<std::size_t>(k)] && rng.Uniform() < 0.05) k = -1;
  }
  return cells;
}

bool WriteInputCsv(const std::string& path, const std::vector<float>& templates,
                   Rng& rng) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  std::fprintf(file, "0 51630 266 637 2 0.12\n");
  const float* a = &templates[rng.Below(kTemplates) * kBins];
  const float* b = &templates[rng.Below(kTemplates) * kBins];
  for (std::size_t i = 0; i < Spectrum::kMaxSamples; ++i) {
    const std::size_t bin = std::min(i / 8, kBins - 1);
    const double noise = 1.0 + 0.03 * (rng.Uniform() - 0.5);
    // Nine digits give the float back exactly, however it is parsed.
    const auto sample =
        static_cast<float>((0.6 * a[bin] + 0.4 * b[bin]) * noise);
    std::fprintf(file, "%.9g\n", static_cast<double>(sample));
  }
  return std::fclose(file) == 0;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
  if (!ParseArgs(argc, argv, config)) {
    std::fprintf(stderr,
                 "usage: survey_gen DIR [--cells N] [--sources S] "
                 "[--empty PERCENT] [--nan-every K] [--seed SEED]\n"
                 "N must be a square larger than S.\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  Rng rng{config.seed};
  const std::vector<float> templates = MakeTemplates(rng);

  // The sources are kept: the map's cells carry their source's bins, as a
  // trained map's weights resemble the spectra it holds.
  std::vector<Spectrum> sources(config.sources);
  {
    RecordWriter writer(config.dir + "/sources.bin");
    if (!writer.ok()) return 1;
    for (std::uint64_t k = 0; k < config.sources; ++k) {
      MakeSource(templates, rng, k, sources[k]);
      if (config.nan_every != 0 &&
          k % config.nan_every == config.nan_every - 1) {
        sources[k].m_Values[rng.Below(kBins)] =
            std::numeric_limits<float>::quiet_NaN();
      }
      writer.Next() = sources[k];
    }
    if (!writer.Close()) return 1;
  }

  const std::vector<std::int32_t> cells = AssignCells(config, rng);
  {
    RecordWriter writer(config.dir + "/map.bin");
    if (!writer.ok()) return 1;
    Spectrum empty;
    std::memcpy(empty.m_Values, templates.data(), sizeof(empty.m_Values));
    SetStatistics(empty);
    for (std::uint64_t i = 0; i < config.cells; ++i) {
      Spectrum& cell = writer.Next();
      if (cells[i] < 0) {
        cell = empty;
        continue;
      }
      cell = sources[static_cast<std::size_t>(cells[i])];
      cell.m_Index = cells[i];
    }
    if (!writer.Close()) return 1;
  }

  const std::vector<std::int32_t> vector_cells =
      AssignVectorCells(config, cells, rng);
  {
    RecordWriter writer(config.dir + "/vecmap.bin");
    if (!writer.ok()) return 1;
    for (std::uint64_t i = 0; i < config.cells; ++i) {
      Spectrum& cell = writer.Next();
      const std::int32_t k = vector_cells[i];
      cell = sources[static_cast<std::size_t>(k >= 0 ? k : 0) % config.sources];
      cell.m_Index = k;
      if (k < 0) cell.m_Id = 0;
    }
    if (!writer.Close()) return 1;
  }

  if (!WriteInputCsv(config.dir + "/input.csv", templates, rng)) {
    std::fprintf(stderr, "survey_gen: cannot write input.csv\n");
    return 1;
  }

  std::uint64_t empty_cells = 0;
  std::uint64_t same_as_left = 0;
  for (std::uint64_t i = 0; i < config.cells; ++i) {
    if (cells[i] < 0) ++empty_cells;
    if (i > 0 && cells[i] >= 0 && cells[i] == cells[i - 1]) ++same_as_left;
  }
  std::fprintf(stderr,
               "survey_gen: %llu sources, %llu cells (%llu empty, %llu sharing "
               "the previous cell's source) in %s, %.2f s\n",
               static_cast<unsigned long long>(config.sources),
               static_cast<unsigned long long>(config.cells),
               static_cast<unsigned long long>(empty_cells),
               static_cast<unsigned long long>(same_as_left),
               config.dir.c_str(), Seconds(start));
  return 0;
}
