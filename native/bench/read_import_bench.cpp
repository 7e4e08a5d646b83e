// Native side of the read_import benchmark: reads one file whole the way read_import does.
// The file comes from KQ_BENCH_FILE (scripts/bench/read-import makes a 300 MB one and warms the cache).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>

#include "menu/read_import.h"

namespace {

void BM_ReadRegularFile(benchmark::State& state) {
  const char* path = std::getenv("KQ_BENCH_FILE");
  if (path == nullptr) {
    state.SkipWithError("KQ_BENCH_FILE is not set");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto result = kq::menu::read_regular_file(path);
    auto* data = std::get_if<kq::menu::Bytes>(&result);
    if (data == nullptr) {
      state.SkipWithError(std::get<std::string>(result).c_str());
      return;
    }
    bytes = data->size();
    benchmark::DoNotOptimize(data->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_ReadRegularFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_MAIN();
