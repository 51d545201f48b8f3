// Loading a large dump file into a store, against a plain heap read of the
// same file. The file is written once into $TARVEX_BENCH_DIR (default /tmp).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/spectra_vfs.h"

namespace {

// Returns the path of a dump of `records` records, writing it only when no file of exactly records
// * kRecordSize bytes is already there, so later runs and both benchmarks share it.
std::string DumpFile(std::uint64_t records) {
  const char* dir = std::getenv("TARVEX_BENCH_DIR");
  const std::string path = std::string(dir ? dir : "/tmp") +
                           "/tarvex_load_bench_" + std::to_string(records) +
                           ".bin";
  if (GetFileSize(path) == records * kRecordSize) return path;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // The path is returned unwritten when the file cannot be created.
  if (file == nullptr) return path;
  std::vector<Spectrum> chunk(4096);
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    for (std::size_t b = 0; b < Spectrum::kNumBins; ++b) {
      // Bin values follow (i * 31 + b) % 977; record 2, bin 5 gets 67.
      chunk[i].m_Values[b] = static_cast<float>((i * 31 + b) % 977);
    }
    chunk[i].m_Id = i + 1;
  }
  for (std::uint64_t done = 0; done < records;) {
    // The last pass writes only the remainder: 100000 records take 24 full chunks (98304) and then
    // 1696.
    const std::uint64_t n = std::min<std::uint64_t>(chunk.size(), records - done);
    std::fwrite(chunk.data(), kRecordSize, n, file);
    done += n;
  }
  std::fclose(file);
  return path;
}

void BM_StoreLoad(benchmark::State& state) {
  const auto records = static_cast<std::uint64_t>(state.range(0));
  const std::string path = DumpFile(records);
  for (auto _ : state) {
    // The store is built inside the loop so each iteration times a whole load.
    SpectraVFSMemOnly store(path, nullptr, true);
    if (store.GetNumSpectra() != records) state.SkipWithError("load failed");
    // Reading the last record's id uses the end of the loaded data; records is at least 1000 here,
    // so records - 1 does not wrap.
    benchmark::DoNotOptimize(store.BeginRead(records - 1)->m_Id);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() *
                                                    records * kRecordSize));
}

// The same read into 4 KiB-paged heap memory, for comparison.
void BM_PlainHeapLoad(benchmark::State& state) {
  const auto records = static_cast<std::uint64_t>(state.range(0));
  const std::string path = DumpFile(records);
  const std::uint64_t bytes = records * kRecordSize;
  for (auto _ : state) {
    // A new block each iteration, matching the store being rebuilt.
    std::unique_ptr<char[]> block(new char[bytes]);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    const std::size_t got = std::fread(block.get(), 1, bytes, file);
    std::fclose(file);
    if (got != bytes) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(block[bytes - 1]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace

// 2 MB, 200 MB and 1 GB dump files.
BENCHMARK(BM_StoreLoad)->Arg(1000)->Arg(100000)->Arg(500000)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainHeapLoad)->Arg(1000)->Arg(100000)->Arg(500000)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
