// ToString and AppendToString on the values of a colour file.
#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/text_parts.h"

namespace {

std::vector<float> ColourValues(std::size_t count) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  std::vector<float> values(count);
  for (float& v : values) v = dist(rng);
  return values;
}

void BM_ToStringFloat(benchmark::State& state) {
  const std::vector<float> values = ColourValues(1 << 16);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ToString(values[i++ & 0xFFFF]));
  }
}

void BM_OstringstreamFloat(benchmark::State& state) {
  const std::vector<float> values = ColourValues(1 << 16);
  std::size_t i = 0;
  for (auto _ : state) {
    std::ostringstream stream;
    stream << values[i++ & 0xFFFF];
    benchmark::DoNotOptimize(stream.str());
  }
}

// The colour text of a million-cell map, three million values, on one
// thread: written line by line into text blocks, as the comparison road
// writes it.
void BM_ColourText(benchmark::State& state) {
  const std::vector<float> values = ColourValues(3000000);
  constexpr std::size_t kMaxLine = 3 * kMaxFloatTextLength + 3;
  for (auto _ : state) {
    TextBlocks text(values.size() / 3 * kMaxLine, kTextBlockBytes);
    for (std::size_t i = 0; i < values.size(); i += 3) {
      char* out = text.Reserve(kMaxLine);
      out = AppendToString(out, values[i]);
      *out++ = ',';
      out = AppendToString(out, values[i + 1]);
      *out++ = ',';
      out = AppendToString(out, values[i + 2]);
      *out++ = '\n';
      text.Commit(out);
    }
    benchmark::DoNotOptimize(text.size());
  }
}

// The same into one std::string, as the text was built before.
void BM_ColourTextString(benchmark::State& state) {
  const std::vector<float> values = ColourValues(3000000);
  for (auto _ : state) {
    std::string text;
    text.reserve(values.size() / 3 * 30);
    for (std::size_t i = 0; i < values.size(); i += 3) {
      AppendToString(text, values[i]);
      text += ',';
      AppendToString(text, values[i + 1]);
      text += ',';
      AppendToString(text, values[i + 2]);
      text += '\n';
    }
    benchmark::DoNotOptimize(text.data());
  }
}

void BM_ToStringUint64(benchmark::State& state) {
  std::uint64_t v = 1234567890123ULL;
  for (auto _ : state) benchmark::DoNotOptimize(ToString(v++));
}

}  // namespace

BENCHMARK(BM_ToStringFloat);
BENCHMARK(BM_OstringstreamFloat);
BENCHMARK(BM_ColourText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourTextString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToStringUint64);
