// The embedding service's figures on the model of one resource directory (scripts/bench/embed runs
// it on a generated tiny model, and on the real one when there is one):
//   cold load        reading tokenizer.json and creating the session (first one also makes the
//                    process's ONNX Runtime environment), median of several
//   4-text latency   one embed_blocking call of four texts, model loaded, median
//   throughput       sentences per second in batches of four (the page's batches, sorted by
//                    length), beside the bare session Run on the same, already tokenised batches
//   own work         tokenising and pooling per batch beside the Run; tokenising also measured
//                    a second time at once, when the Run no longer holds the caches
// Usage: embed_bench RESOURCE_DIR SAMPLE_TXT
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "align/embed_service.h"
#include "align/ort_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using kq::align::EncodedBatch;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::vector<std::string> sample_lines(const char* path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The bare Run: prebuilt tensors, the first output asked for, nothing else.
double bare_run_ms(Ort::Session& session, const std::vector<EncodedBatch>& batches) {
  Ort::AllocatorWithDefaultOptions allocator;
  const Ort::AllocatedStringPtr output_name = session.GetOutputNameAllocated(0, allocator);
  const char* outputs[] = {output_name.get()};
  const char* inputs[] = {"input_ids", "attention_mask", "token_type_ids"};
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
  struct Prepared {
    std::vector<std::int64_t> ids, mask, types;
    std::array<std::int64_t, 2> shape;
    std::vector<Ort::Value> values;
  };
  std::vector<Prepared> prepared(batches.size());
  for (std::size_t i = 0; i < batches.size(); ++i) {
    Prepared& p = prepared[i];
    p.ids = batches[i].ids;
    p.mask = batches[i].attention_mask;
    p.types.assign(p.ids.size(), 0);
    p.shape = {static_cast<std::int64_t>(batches[i].rows), static_cast<std::int64_t>(batches[i].length)};
    for (auto* data : {&p.ids, &p.mask, &p.types}) {
      p.values.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, data->data(), data->size(), p.shape.data(), 2));
    }
  }
  const auto start = Clock::now();
  for (Prepared& p : prepared) {
    auto out = session.Run(Ort::RunOptions{nullptr}, inputs, p.values.data(), 3, outputs, 1);
    (void)out;
  }
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_bench RESOURCE_DIR SAMPLE_TXT\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const kq::align::ResourceDirectory resources = [dir]() -> kq::Result<std::filesystem::path> { return dir; };
  std::vector<std::string> lines = sample_lines(argv[2]);
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });

  // Cold loads: the first also creates the ONNX Runtime environment.
  std::vector<double> loads;
  double first_load = 0;
  for (int i = 0; i < 7; ++i) {
    const auto start = Clock::now();
    auto model = kq::align::load_model(dir);
    const double ms = ms_since(start);
    if (!model) {
      std::fprintf(stderr, "%s\n", model.error().c_str());
      return 1;
    }
    if (i == 0) first_load = ms;
    else loads.push_back(ms);
  }

  const std::vector<std::string> four(lines.begin() + 100, lines.begin() + 104);
  (void)kq::align::embed_blocking(resources, four);  // load and warm up
  std::vector<double> latencies;
  for (int i = 0; i < 60; ++i) {
    const auto start = Clock::now();
    auto out = kq::align::embed_blocking(resources, four);
    latencies.push_back(ms_since(start));
    if (!out) {
      std::fprintf(stderr, "%s\n", out.error().c_str());
      return 1;
    }
  }

  // Throughput over the whole sample in batches of four, several rounds; medians of the rounds.
  std::vector<std::vector<std::string>> batches;
  for (std::size_t i = 0; i + 4 <= lines.size(); i += 4) batches.emplace_back(lines.begin() + i, lines.begin() + i + 4);
  // Rounds alternate between the service and the bare Run, so a change of the machine's load
  // touches both; one session at a time, so two thread pools never compete: the bare Run uses the
  // model taken out of the slot, and the service loads its own again for the next round.
  const double sentences = static_cast<double>(batches.size() * 4);
  std::vector<double> service_ms, bare_ms, ratios, encode_us, warm_encode_us, pool_us;
  for (int round = 0; round < 9; ++round) {
    for (const auto& b : batches) (void)kq::align::embed_blocking(resources, b);  // load and warm up
    auto start = Clock::now();
    for (const auto& b : batches) (void)kq::align::embed_blocking(resources, b);
    service_ms.push_back(ms_since(start));
    std::unique_ptr<kq::align::AlignModel> model = kq::align::release_blocking();
    std::vector<EncodedBatch> encoded;
    for (const auto& b : batches) encoded.push_back(model->tokenizer.encode_batch(b).value());
    (void)bare_run_ms(model->session, encoded);  // warm up
    bare_ms.push_back(bare_run_ms(model->session, encoded));
    ratios.push_back(bare_ms.back() / service_ms.back());
    // The service's own work per batch (one thread, so less shaken by a busy machine): tokenising
    // and pooling, beside the Run it comes with.
    for (std::size_t i = 0; i < batches.size(); ++i) {
      auto t0 = Clock::now();
      const EncodedBatch e = model->tokenizer.encode_batch(batches[i]).value();
      encode_us.push_back(ms_since(t0) * 1000);
      // Once more at once: the same work with the caches that the Run had taken back.
      t0 = Clock::now();
      (void)model->tokenizer.encode_batch(batches[i]);
      warm_encode_us.push_back(ms_since(t0) * 1000);
      auto output = kq::align::run_encoder(model->session, e);
      std::vector<float> pooled;
      t0 = Clock::now();
      (void)kq::align::pool_unit_vectors(output.value(), e, pooled);
      pool_us.push_back(ms_since(t0) * 1000);
    }
  }

  std::printf("intra-op threads:         %d (of %d available processors)\n",
              kq::align::intra_op_threads(kq::align::available_processors()),
              kq::align::available_processors().value_or(0));
  std::printf("cold load:                %.1f ms first (with the environment), %.1f ms median of %zu after\n",
              first_load, median(loads), loads.size());
  std::printf("4-text batch latency:     %.2f ms median of %zu\n", median(latencies), latencies.size());
  const double service = sentences / median(service_ms) * 1000, bare = sentences / median(bare_ms) * 1000;
  std::printf("throughput, service:      %.0f sentences/s (median of %zu rounds of %zu batches of 4)\n", service,
              service_ms.size(), batches.size());
  std::printf("throughput, bare Run:     %.0f sentences/s\n", bare);
  const double run_us = median(bare_ms) * 1000 / static_cast<double>(batches.size());
  const double own_us = median(encode_us) + median(pool_us);
  std::printf("own work per batch:       %.1f us tokenising + %.1f us pooling (medians) beside %.0f us of Run:"
              " ratio %.3f without the machine's noise\n",
              median(encode_us), median(pool_us), run_us, run_us / (run_us + own_us));
  std::printf("tokenising per batch:     %.1f us after a Run (%.2f %% of it), %.1f us again at once (%.2f %%)\n",
              median(encode_us), 100 * median(encode_us) / run_us, median(warm_encode_us),
              100 * median(warm_encode_us) / run_us);
  std::printf("service / bare Run:       %.2f (median of the rounds' ratios; %.2f to %.2f)\n", median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
