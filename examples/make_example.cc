// tarvex_make_example: writes a small, fixed example for tarvex into a
// folder (default: the working directory):
//   allSpectra.bin  64 source spectra (an 8 x 8 grid of emission strength
//                   and age, each with its own redshift)
//   sofmnet.bin     a 12 x 12 map of them, similar spectra side by side,
//                   with shared sources and a few empty cells
//   sofmnet2.bin    a second map of the same sources, turned and shifted,
//                   for the vector field
//   tarvex.fit      an input spectrum close to source 34, as a FITS image
//   tarvex.csv      the same spectrum as text, bad samples already repaired
// The same files come out on every run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/spectrum.h"
#include "examples/example_files.h"
#include "examples/synthetic_spectrum.h"
#include "import/downsample.h"

namespace {

constexpr int kGridSide = 8;  // source grid: 8 x 8 = 64 spectra
constexpr int kMapSide = 12;  // map: 12 x 12 = 144 cells
constexpr std::uint32_t kSeed = 20111109;
constexpr int kGalaxyClass = 2;
// Mask value of a bad sample (a bit other than bit 30), and of bit 30 alone,
// which the reader counts as good.
constexpr float kBadMask = 4194304.0f;
constexpr float kBit30Mask = 1073741824.0f;

std::uint64_t PackId(int plate, int mjd, int fiber) {
  std::uint64_t id = static_cast<std::uint64_t>(plate & 0xFFFF);
  id = (id << 16) + static_cast<std::uint64_t>(mjd & 0xFFFF);
  id = (id << 10) + static_cast<std::uint64_t>(fiber & 0x3FF);
  return id << 22;
}

Spectrum MakeRecord(std::vector<float> samples, std::uint64_t id, double z) {
  Spectrum s = ZeroedSpectrum();
  DownsamplePairwise(samples.data(), samples.size(), &s, Spectrum::kNumBins, 3);
  s.m_SamplesRead = static_cast<std::int16_t>(samples.size() >> 3);
  s.m_Id = id;
  s.m_Type = 1 << kGalaxyClass;
  s.m_Z = z;
  s.CalculateMinMax();
  return s;
}

int GridIndex(double map_coordinate) {
  long p = std::lround(map_coordinate * (kGridSide - 1) / (kMapSide - 1));
  if (p < 0) p = 0;
  if (p > kGridSide - 1) p = kGridSide - 1;
  return static_cast<int>(p);
}

// Cells of a map: the source nearest to each cell's place in the grid, with
// `empty_count` cells (chosen by `random`) left empty. The map is turned by
// `angle` radians about its centre and shifted by `shift` cells.
std::vector<int> LayOutMap(double angle, double shift, int empty_count,
                           ExampleRandom& random) {
  std::vector<int> cells(kMapSide * kMapSide);
  const double centre = (kMapSide - 1) / 2.0;
  for (int y = 0; y < kMapSide; ++y) {
    for (int x = 0; x < kMapSide; ++x) {
      const double u = x - centre;
      const double v = y - centre;
      const double xr =
          centre + std::cos(angle) * u - std::sin(angle) * v + shift;
      const double yr = centre + std::sin(angle) * u + std::cos(angle) * v;
      cells[y * kMapSide + x] = GridIndex(yr) * kGridSide + GridIndex(xr);
    }
  }
  for (int made = 0; made < empty_count;) {
    const int cell = static_cast<int>(random.Uniform() * cells.size());
    if (cells[cell] == -1) continue;
    cells[cell] = -1;
    ++made;
  }
  return cells;
}

std::vector<Spectrum> MapRecords(const std::vector<int>& cells,
                                 const std::vector<Spectrum>& sources) {
  std::vector<Spectrum> records;
  for (int k : cells) {
    if (k < 0) {
      records.push_back(ZeroedSpectrum());
      continue;
    }
    // A trained cell holds a copy of its source's bins as its prototype.
    Spectrum cell = sources[k];
    cell.m_Index = k;
    records.push_back(cell);
  }
  return records;
}

bool Report(bool ok, const std::string& path) {
  std::fprintf(ok ? stdout : stderr, "%s %s\n",
               ok ? "wrote" : "could not write", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [folder]\n", argv[0]);
    return 2;
  }
  const std::string folder = argc == 2 ? std::string(argv[1]) + "/" : "";
  ExampleRandom random(kSeed);

  std::vector<Spectrum> sources;
  std::vector<SpectrumParameters> parameters;
  for (int k = 0; k < kGridSide * kGridSide; ++k) {
    SpectrumParameters p;
    p.star_forming =
        (k % kGridSide) / double(kGridSide - 1) + 0.03 * random.Normal();
    p.age = (k / kGridSide) / double(kGridSide - 1) + 0.03 * random.Normal();
    p.redshift = 0.04 + 0.08 * random.Uniform();
    p.amplitude = 15.0 + 15.0 * random.Uniform();
    p.noise = 0.02;
    parameters.push_back(p);
    sources.push_back(MakeRecord(MakeSpectrum(p, random),
                                 PackId(300 + k / 16, 52000 + k, k + 1),
                                 p.redshift));
  }

  const std::vector<int> map1 = LayOutMap(0.0, 0.0, 10, random);
  std::vector<int> map2 = LayOutMap(0.26, 0.8, 8, random);
  // The second map may only hold sources that the first one holds.
  const std::set<int> placed(map1.begin(), map1.end());
  for (int& k : map2) {
    if (placed.count(k) == 0) k = -1;
  }

  // The input: a fresh spectrum close to source 34, with isolated bad
  // samples that the FITS reader repairs from their neighbours.
  SpectrumParameters input = parameters[34];
  input.star_forming += 0.04;
  input.redshift += 0.002;
  input.amplitude = 22.0;
  input.noise = 0.04;
  std::vector<float> continuum;
  std::vector<float> flux = MakeSpectrum(input, random, &continuum);
  std::vector<float> error(kExampleSamples,
                           static_cast<float>(input.noise * input.amplitude));
  std::vector<float> mask(kExampleSamples, 0.0f);
  std::vector<float> repaired = flux;
  for (int i : {500, 1207, 2033, 3100}) {
    mask[i] = kBadMask;
    flux[i] = 0.0f;
    repaired[i] = (flux[i - 1] + flux[i + 1]) * 0.5f;
  }
  for (int i : {800, 1500}) mask[i] = kBit30Mask;
  const FitsKeywords keys = {51630, 266, 637, input.redshift, kGalaxyClass};

  bool ok = Report(WriteDumpFile(folder + "allSpectra.bin", sources),
                   folder + "allSpectra.bin");
  ok = Report(WriteDumpFile(folder + "sofmnet.bin", MapRecords(map1, sources)),
              folder + "sofmnet.bin") &&
       ok;
  ok = Report(WriteDumpFile(folder + "sofmnet2.bin", MapRecords(map2, sources)),
              folder + "sofmnet2.bin") &&
       ok;
  ok = Report(WriteFitsSpectrum(folder + "tarvex.fit",
                                {flux, continuum, error, mask}, keys),
              folder + "tarvex.fit") &&
       ok;
  ok = Report(WriteCsvSpectrum(folder + "tarvex.csv", repaired, keys),
              folder + "tarvex.csv") &&
       ok;
  return ok ? 0 : 1;
}
