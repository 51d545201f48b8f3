// ToString and AppendToString on the values of a colour file.
#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/helpers.h"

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

// The colour text of a million-cell map: three million values.
void BM_ColourText(benchmark::State& state) {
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
BENCHMARK(BM_ToStringUint64);
