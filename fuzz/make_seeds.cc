// Writes the seed corpora of the fuzz harnesses: text spectra, FITS spectrum
// images (written with CFITSIO or card by card), -f names and
// store-and-roads inputs in the layout of fuzz/store_input.h. Usage:
// make_seeds OUTPUT_DIR; it fills OUTPUT_DIR/csv, OUTPUT_DIR/fits,
// OUTPUT_DIR/names and OUTPUT_DIR/store.
#include <fitsio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fuzz/store_input.h"
#include "tests/fuzz_regressions/fits_cards.h"

namespace {

namespace fs = std::filesystem;

bool WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (file.fail()) {
    std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// ---- Text spectra ----

std::string SampleWords(std::size_t count, unsigned seed, const char* sep) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> flux(0.0f, 200.0f);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    char word[32];
    std::snprintf(word, sizeof(word), "%.4g",
                  static_cast<double>(flux(random)));
    text += word;
    text += sep;
  }
  return text;
}

bool WriteCsvSeeds(const fs::path& dir) {
  struct Seed {
    const char* name;
    std::string text;
  };
  const Seed seeds[] = {
      {"full", "0 51630 266 637 2 0.12\n" + SampleWords(3900, 1, "\n")},
      {"id_given", "123 51630 266 637 4 0.5\n" + SampleWords(600, 2, " ")},
      {"column_names",
       "id mjd plate fiber class z\n" + SampleWords(487, 3, "\t")},
      {"commas", "123,51630,266,637,2,0.12\n" + SampleWords(100, 4, ",\n")},
      {"crlf", "0 51630 266 637 2 0.12\r\n" + SampleWords(64, 5, "\r\n")},
      {"words",
       "0 1 2 3 4 5\n2.5 abc 3.0 nan inf -inf 1e13 1e-50 +.5 -0 "
       "1e 0x10 1.5,2.5 . + - e5\n"},
      {"seven", "\n1 2 3 4 5 6 7\n"},
      {"bom",
       "\xEF\xBB\xBF"
       "0 51630 266 637 2 0.12\n" +
           SampleWords(16, 6, " ")},
      {"huge_header", "99999999999999999999 2147483648 -1 0 64 -100000\n" +
                          SampleWords(8, 7, " ")},
      {"empty", ""},
  };
  for (const Seed& seed : seeds) {
    if (!WriteBytes(dir / (std::string(seed.name) + ".csv"), seed.text)) {
      return false;
    }
  }
  // The NUL seed needs its bytes after the NUL, which a C string loses.
  const char with_nul[] = "0 51630 266 637 2 0.12\n1 2 3 4\0 5 6 7 8 9\n";
  return WriteBytes(dir / "nul.csv",
                    std::string(with_nul, sizeof(with_nul) - 1));
}

// ---- FITS spectrum images ----

struct FitsSeed {
  const char* name;
  int bitpix = FLOAT_IMG;
  long row_length = 3900;
  long rows = 4;
  int naxis = 2;
  bool all_keywords = true;
  bool text_mjd = false;     // MJD written as a string
  bool nan_samples = false;  // NaN flux on good samples
  bool bad_samples = false;  // a scattering of masked samples
  // When set, the image is tile-compressed into an extension with this
  // CFITSIO compression parameters, behind an empty primary array.
  const char* compression = nullptr;
};

bool Report(int status, const char* what, const fs::path& path) {
  if (status == 0) return true;
  char text[FLEN_STATUS];
  fits_get_errstatus(status, text);
  std::fprintf(stderr, "make_seeds: %s %s: %s\n", what, path.c_str(), text);
  return false;
}

bool WriteFitsSeed(const fs::path& dir, const FitsSeed& seed) {
  const fs::path path = dir / (std::string(seed.name) + ".fits");
  std::string name = "!" + path.string();
  if (seed.compression != nullptr) {
    name += std::string("[compress ") + seed.compression + "]";
  }
  int status = 0;
  fitsfile* file = nullptr;
  fits_create_file(&file, name.c_str(), &status);
  if (!Report(status, "create", path)) return false;

  long naxes[3] = {seed.row_length, seed.rows, 2};
  fits_create_img(file, seed.bitpix, seed.naxis, naxes, &status);
  int mjd = 51630;
  int plate = 266;
  int fiber = 637;
  double z = 0.12;
  int spec_cln = 2;
  if (seed.text_mjd) {
    char text[] = "51630a";
    fits_write_key(file, TSTRING, "MJD", text, nullptr, &status);
  } else {
    fits_write_key(file, TINT, "MJD", &mjd, nullptr, &status);
  }
  fits_write_key(file, TINT, "PLATEID", &plate, nullptr, &status);
  fits_write_key(file, TINT, "FIBERID", &fiber, nullptr, &status);
  fits_write_key(file, TDOUBLE, "Z", &z, nullptr, &status);
  if (seed.all_keywords) {
    fits_write_key(file, TINT, "SPEC_CLN", &spec_cln, nullptr, &status);
  }

  const long pixels_per_plane =
      seed.row_length * (seed.naxis >= 2 ? seed.rows : 1);
  std::vector<float> pixels(static_cast<std::size_t>(pixels_per_plane), 0.0f);
  std::mt19937 random(static_cast<unsigned>(seed.row_length));
  std::uniform_real_distribution<float> flux(0.0f, 100.0f);
  for (long i = 0; i < seed.row_length; ++i) {
    pixels[static_cast<std::size_t>(i)] = flux(random);
    if (seed.nan_samples && i % 97 == 5) {
      pixels[static_cast<std::size_t>(i)] = std::nanf("");
    }
  }
  if (seed.naxis >= 2 && seed.rows >= 4) {
    for (long i = 0; i < seed.row_length; ++i) {
      float mask = 0.0f;
      if (seed.bad_samples && i % 31 == 0) mask = 1.0f;
      if (seed.bad_samples && i % 53 == 0) mask = 1073741824.0f;  // bit 30
      pixels[static_cast<std::size_t>(3 * seed.row_length + i)] = mask;
    }
  }
  long first[3] = {1, 1, 1};
  fits_write_pix(file, TFLOAT, first, pixels_per_plane, pixels.data(), &status);
  fits_close_file(file, &status);
  return Report(status, "write", path);
}

bool WriteFitsSeeds(const fs::path& dir) {
  std::vector<FitsSeed> seeds;
  auto add = [&seeds](const char* name) -> FitsSeed& {
    seeds.push_back(FitsSeed{});
    seeds.back().name = name;
    return seeds.back();
  };
  add("full_3900");
  add("short_1952").row_length = 1952;
  add("too_short_1951").row_length = 1951;
  add("tiny_100").row_length = 100;
  add("two_samples").row_length = 2;
  add("three_rows").rows = 3;
  add("integer_image").bitpix = SHORT_IMG;
  add("one_axis").naxis = 1;
  add("three_axes").naxis = 3;
  add("no_spec_cln").all_keywords = false;
  add("text_mjd").text_mjd = true;
  add("nan_samples").nan_samples = true;
  add("bad_samples").bad_samples = true;
  {
    FitsSeed& compressed = add("compressed_rice");
    compressed.compression = "R 100,4";
    compressed.bad_samples = true;
  }
  {
    FitsSeed& compressed = add("compressed_rice_short");
    compressed.compression = "R 100,4";
    compressed.row_length = 600;
  }
  add("compressed_gzip").compression = "G 300,4";
  add("compressed_hcompress").compression = "H 3900,4";
  add("compressed_plio").compression = "P 200,4";
  {
    FitsSeed& small = add("small_bad_2000");
    small.row_length = 2000;
    small.bad_samples = true;
  }
  for (const FitsSeed& seed : seeds) {
    if (!WriteFitsSeed(dir, seed)) return false;
  }
  return true;
}

// Headers written card by card: the identifying keywords twice, in
// changing order, with values that CFITSIO cannot convert.

bool WriteCardFitsSeeds(const fs::path& dir) {
  using fits_cards::Card;
  using fits_cards::SpectrumFile;
  const std::vector<std::string> ids = fits_cards::IdentifyingCards();
  const std::string long_value = "1." + std::string(28, '0') + "E+3:";
  // The five keywords, four of them again, and a long second SPEC_CLN.
  const std::vector<std::string> twice =
      fits_cards::TwiceWithLongSecondSpecCln();
  // The five in reverse order, each again with a long value.
  std::vector<std::string> reversed(ids.rbegin(), ids.rend());
  for (const char* name : {"SPEC_CLN", "Z", "FIBERID", "PLATEID", "MJD"}) {
    reversed.push_back(Card(name, long_value));
  }
  // A long first MJD before a usable one: refused.
  std::vector<std::string> long_first = {Card("MJD", long_value)};
  long_first.insert(long_first.end(), ids.begin(), ids.end());
  return WriteBytes(dir / "twice_long_second_spec_cln.fits",
                    SpectrumFile(twice)) &&
         WriteBytes(dir / "reversed_long_copies.fits",
                    SpectrumFile(reversed)) &&
         WriteBytes(dir / "long_first_mjd.fits", SpectrumFile(long_first));
}

// Copies the files found from outside into `dir`, as they are.
bool CopyFoundFitsFiles(const fs::path& dir) {
  for (int number = 1; number <= 3; ++number) {
    const fs::path found = fits_cards::FindingPath(number);
    std::error_code error;
    fs::copy_file(found, dir / found.filename(),
                  fs::copy_options::overwrite_existing, error);
    if (error) {
      std::fprintf(stderr, "make_seeds: cannot copy %s: %s\n", found.c_str(),
                   error.message().c_str());
      return false;
    }
  }
  return true;
}

// ---- -f names ----

// The shapes of README.md's -f names paragraph, as the name harness finds
// them in its folder (a.fit, a.fit.gz, z.fit.gz alone, y.fit.bz2 alone,
// two.fit with the image in extension 1, the folder dir.fit, the FIFOs
// p.fit and q.fit.gz),
// and the names the reader refuses.
bool WriteNameSeeds(const fs::path& dir) {
  const char* const names[] = {
      // Read.
      "a.fit", "a.fit[0]", "a.fit[PRIMARY]", "a.fit+0", "a.fit[1:2000,1:4]",
      "a.fit[0][1:2000,*]", "a.fit[*,1:4]", "a.fit[-*,*]", "two.fit[1]",
      "two.fit+1", "two.fit[IMAGE]", "two.fit[1][1:2000:2,*]", "file://a.fit",
      "file:///dev/null", " a.fit", "./a.fit", "~/a.fit", "a.fit.gz",
      "compress://a.fit.gz", "compressmem://a.fit.gz", "z.fit", "z.fit[0]",
      "file://z.fit", "y.fit", "y.fit.bz2", "y.fit.bz2[0][1:2000,*]",
      "compress://y.fit.bz2",
      // Refused or failing: no such HDU or file, not a regular file.
      "a.fit[1]", "a.fit+1", "two.fit", "missing.fit", "dir.fit", "p.fit",
      "p.fit[0]", "q.fit", "compress://p.fit", "",
      // Standard input, /dev/null here.
      "-", "-[1]", "stdin", "STDIN",
      // Refused: writes a file, reaches beyond local files, runs an
      // expression, or a shape the reader does not take.
      "a.fit(out.fit)", "a.fit(!out.fit)", "a.fit.gz(!a.fit)", "http://a.fit",
      "https://a.fit", "ftp://a.fit", "root://a.fit", "shmem://h0", "mem://",
      "stdinfile://a.fit", "a.fit[x > 3]", "a.fit[#row > 1]", "a.fit[bin x,y]",
      "a.fit[col X]", "a.fit[pix X]", "a.fit[compress R]",
      "a.fit[1][SPEC_CLN > 0]", "a.fit[IMAGE; 2]", "a.imh",
      "a.fit[1:2000,1:4][bin x]", "~root/a.fit", "stdin.csv", "stdin[1]",
      "a.fit[1:2000,1:4"};
  int number = 0;
  for (const char* name : names) {
    const std::string file = "name_" + std::to_string(number++) + ".txt";
    if (!WriteBytes(dir / file, name)) return false;
  }
  // The names found from outside, as they are.
  for (const char* found :
       {"column-name.txt", "image-section.txt", "long-parts.txt"}) {
    const fs::path from = fs::path(TARVEX_TEST_DATA_DIR) / "names" / found;
    std::error_code error;
    fs::copy_file(from, dir / ("found_" + std::string(found)),
                  fs::copy_options::overwrite_existing, error);
    if (error) {
      std::fprintf(stderr, "make_seeds: cannot copy %s: %s\n", from.c_str(),
                   error.message().c_str());
      return false;
    }
  }
  return true;
}

// ---- Store-and-roads inputs ----

class Encoder {
 public:
  Encoder& Byte(unsigned value) {
    m_Bytes += static_cast<char>(value & 0xFF);
    return *this;
  }
  Encoder& U16(unsigned value) { return Byte(value).Byte(value >> 8); }
  Encoder& I32(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return U16(bits & 0xFFFF).U16(bits >> 16);
  }
  Encoder& F32(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return I32(static_cast<std::int32_t>(bits));
  }
  Encoder& Raw(const std::string& bytes) {
    m_Bytes += bytes;
    return *this;
  }
  const std::string& bytes() const { return m_Bytes; }

 private:
  std::string m_Bytes;
};

using namespace store_input;

unsigned RecordByte(bool empty, unsigned index_mode, unsigned pattern) {
  return (empty ? kEmptyCell : 0u) | (index_mode << kIndexShift) |
         (pattern << kPatternShift);
}

// A sample text of `count` samples on a ramp of slope (s - 128) / 16.
void SampleText(Encoder& e, unsigned header, unsigned count, unsigned s) {
  e.Byte(kSampleText).Byte(header).U16(count).Byte(kRamp).Byte(s);
}

// A map of `cells` cells whose cell i holds source i mod `sources`, every
// `empty_every`-th cell empty, the bins on ramps of varied slopes.
void MapFile(Encoder& e, unsigned cells, unsigned sources,
             unsigned empty_every) {
  e.Byte(kRecordFile).Byte(cells);
  for (unsigned i = 0; i < cells; ++i) {
    const bool empty = empty_every != 0 && i % empty_every == 0;
    e.Byte(RecordByte(empty, kIndexInt8, kRamp))
        .Byte(sources == 0 ? 0xFF : i % sources)
        .Byte(100 + i);
  }
  e.Byte(0);
}

// A source file of `count` records with the bin pattern `pattern` and
// its extra bytes.
void SourceFile(Encoder& e, unsigned count, unsigned pattern) {
  e.Byte(kRecordFile).Byte(count);
  for (unsigned i = 0; i < count; ++i) {
    e.Byte(RecordByte(false, kIndexMinusOne, pattern));
    switch (pattern) {
      case kRamp:
        e.Byte(130 + 7 * i);
        break;
      case kConstant:
        e.F32(1.5f * static_cast<float>(i));
        break;
      case kNaNInRamp:
      case kInfInRamp:
        e.Byte(i);
        break;
      case kRawFloats:
        for (unsigned j = 0; j < kRawFloatCount; ++j) {
          e.F32(static_cast<float>(j * i) - 7.0f);
        }
        break;
      default:
        break;
    }
  }
  e.Byte(0);
}

// A square map of side `side` holding the sources given by `indices`.
void SquareMap(Encoder& e, const std::vector<int>& indices) {
  e.Byte(kRecordFile).Byte(static_cast<unsigned>(indices.size()));
  for (int index : indices) {
    if (index == -1) {
      e.Byte(RecordByte(false, kIndexMinusOne, kZeros));
    } else {
      e.Byte(RecordByte(false, kIndexInt32, kZeros)).I32(index);
    }
  }
  e.Byte(0);
}

bool WriteStoreSeeds(const fs::path& dir) {
  std::vector<std::pair<std::string, Encoder>> seeds;
  auto add = [&seeds](const char* name, unsigned flags) -> Encoder& {
    seeds.emplace_back(name, Encoder());
    return seeds.back().second.Byte(flags);
  };

  for (unsigned normalize = 0; normalize < 3; ++normalize) {
    Encoder& e = add(("compare_normalize_" + std::to_string(normalize)).c_str(),
                     normalize);
    SampleText(e, 0, 3900, 150);
    MapFile(e, 16, 9, 5);
    SourceFile(e, 9, kRamp);
  }
  {
    Encoder& e = add("compare_nan_source", 0);
    SampleText(e, 1, 1952, 140);
    MapFile(e, 9, 4, 0);
    SourceFile(e, 4, kNaNInRamp);
  }
  {
    Encoder& e = add("compare_huge_source", 2);
    SampleText(e, 3, 3900, 200);
    MapFile(e, 9, 4, 0);
    SourceFile(e, 4, kHuge);
  }
  {
    Encoder& e = add("compare_raw_floats", 1);
    SampleText(e, 2, 800, 100);
    MapFile(e, 25, 24, 3);
    SourceFile(e, 24, kRawFloats);
  }
  {
    // Cell indices out of range both ways.
    Encoder& e = add("compare_index_out_of_range", 0);
    SampleText(e, 0, 3900, 150);
    e.Byte(kRecordFile).Byte(4);
    e.Byte(RecordByte(false, kIndexInt32, kZeros)).I32(-5);
    e.Byte(RecordByte(false, kIndexInt32, kZeros)).I32(2);
    e.Byte(RecordByte(false, kIndexInt32, kZeros)).I32(2147483647);
    e.Byte(RecordByte(false, kIndexOwnNumber, kRamp)).Byte(180);
    e.Byte(0);
    SourceFile(e, 2, kRamp);
  }
  {
    Encoder& e = add("compare_equal_counts", 0);
    SampleText(e, 0, 3900, 150);
    MapFile(e, 4, 4, 0);
    SourceFile(e, 4, kRamp);
  }
  {
    Encoder& e = add("compare_missing_spectrum", 0);
    e.Byte(kNoSpectrum);
    MapFile(e, 4, 2, 0);
    SourceFile(e, 2, kRamp);
  }
  {
    Encoder& e = add("compare_wrong_extension", 0);
    e.Byte(kWrongExtension).Byte(0).U16(3900).Byte(kZeros);
    MapFile(e, 4, 2, 0);
    SourceFile(e, 2, kRamp);
  }
  {
    Encoder& e = add("compare_raw_text", 0);
    const std::string text = "0 51630 266 637 2 0.12\n1 2 3 4 5 6 7 8 9 10\n";
    e.Byte(kRawText).U16(static_cast<unsigned>(text.size())).Raw(text);
    MapFile(e, 4, 2, 0);
    SourceFile(e, 2, kRamp);
  }
  {
    // Dump files of wrong sizes, missing and a directory.
    Encoder& e = add("store_bad_files", 0);
    SampleText(e, 0, 487, 150);
    e.Byte(kRawFile).U16(1999).Raw(std::string(1999, '\x01'));
    e.Byte(kDirectoryFile);
  }
  {
    Encoder& e = add("store_cut_record", kSecondMapFlag);
    SampleText(e, 0, 487, 150);
    e.Byte(kRecordFile).Byte(2);
    e.Byte(RecordByte(false, kIndexOwnNumber, kZeros));
    e.Byte(RecordByte(false, kIndexOwnNumber, kZeros));
    e.Byte(0xFF);  // one byte short
    e.Byte(kMissingFile);
    e.Byte(kRawFile).U16(0);
  }
  {
    // The worked example: map 1 holds 0 1 2 3, map 2 holds 3 1 -1 0.
    Encoder& e = add("field_worked_example", kVectorFieldFlag | kSecondMapFlag);
    e.Byte(kNoSpectrum);
    SquareMap(e, {0, 1, 2, 3});
    e.Byte(kMissingFile);
    SquareMap(e, {3, 1, -1, 0});
  }
  {
    Encoder& e =
        add("field_unplaced_in_map1", kVectorFieldFlag | kSecondMapFlag);
    e.Byte(kNoSpectrum);
    SquareMap(e, {0, -1, 2, 3, 4, 5, 6, 7, 8});
    e.Byte(kMissingFile);
    SquareMap(e, {8, 7, 6, 5, 4, 3, 2, 1, 0});
  }
  {
    Encoder& e = add("field_bad_index", kVectorFieldFlag | kSecondMapFlag);
    e.Byte(kNoSpectrum);
    SquareMap(e, {0, 1, 2, 4});
    e.Byte(kMissingFile);
    SquareMap(e, {-7, 1, 2, 3});
  }
  {
    Encoder& e = add("field_not_square", kVectorFieldFlag);
    e.Byte(kNoSpectrum);
    SquareMap(e, {0, 1, 2});
    e.Byte(kMissingFile);
  }
  {
    Encoder& e = add("field_same_map_64", kVectorFieldFlag);
    e.Byte(kNoSpectrum);
    std::vector<int> indices;
    for (int i = 0; i < 64; ++i) indices.push_back(63 - i);
    SquareMap(e, indices);
    e.Byte(kMissingFile);
  }
  {
    Encoder& e = add("field_unequal", kVectorFieldFlag | kSecondMapFlag);
    e.Byte(kNoSpectrum);
    SquareMap(e, {0, 1, 2, 3});
    e.Byte(kMissingFile);
    SquareMap(e, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  }

  for (const auto& [name, encoder] : seeds) {
    if (!WriteBytes(dir / (name + ".bin"), encoder.bytes())) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUTPUT_DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::error_code error;
  for (const char* sub : {"csv", "fits", "names", "store"}) {
    fs::create_directories(out / sub, error);
    if (error) {
      std::fprintf(stderr, "make_seeds: cannot create %s\n",
                   (out / sub).c_str());
      return 1;
    }
  }
  const bool ok =
      WriteCsvSeeds(out / "csv") && WriteFitsSeeds(out / "fits") &&
      WriteCardFitsSeeds(out / "fits") && CopyFoundFitsFiles(out / "fits") &&
      WriteNameSeeds(out / "names") && WriteStoreSeeds(out / "store");
  return ok ? 0 : 1;
}
