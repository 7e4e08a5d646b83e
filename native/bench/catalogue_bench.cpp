// Lookup and decompression costs of the catalogue built into the program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/catalogue.h"

namespace {

// Times the embedded catalogue with Google Benchmark: lookups that hit, a lookup that misses, a
// read of one page by path, and decompression of a single entry. All the benchmarks fetch the same
// catalogue and do their preparation before the timed loop, so building the path list or searching
// for an entry adds nothing to the figures.
void BM_LookupEveryPath(benchmark::State& state) {
  const auto& cat = kq::embedded_catalogue();
  std::vector<std::string> paths;
  for (const auto& e : cat.entries) paths.emplace_back(e.path);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kq::find_asset(cat, paths[i]));
    if (++i == paths.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupEveryPath);

void BM_LookupMissing(benchmark::State& state) {
  const auto& cat = kq::embedded_catalogue();
  const std::string path = "/assets/not-in-the-catalogue-0123456789.js";
  for (auto _ : state) benchmark::DoNotOptimize(kq::find_asset(cat, path));
}
BENCHMARK(BM_LookupMissing);

void BM_ReadIndexHtml(benchmark::State& state) {
  const auto& cat = kq::embedded_catalogue();
  for (auto _ : state) benchmark::DoNotOptimize(kq::read_asset(cat, "/index.html"));
}
BENCHMARK(BM_ReadIndexHtml);

void BM_ReadLargestEntry(benchmark::State& state) {
  const auto& cat = kq::embedded_catalogue();
  // Compares stored, compressed sizes, so the winner need not be the entry with the largest
  // output.
  const auto largest = std::max_element(cat.entries.begin(), cat.entries.end(), [](const auto& a, const auto& b) {
    return a.bytes.size() < b.bytes.size();
  });
  std::size_t out = 0;
  for (auto _ : state) {
    const kq::AssetBytes b = kq::decompress_asset(*largest);
    out = b.bytes.size();
    benchmark::DoNotOptimize(b.bytes.data());
  }
  state.SetLabel(std::string(largest->path));
  // The rate counts decompressed bytes: 10 iterations yielding 2,000 bytes each report 20,000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
}
BENCHMARK(BM_ReadLargestEntry)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
