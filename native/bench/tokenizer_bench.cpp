// Tokenising throughput of one tokenizer.json: every line of the sample encoded alone (special
// tokens added, nothing cut), several rounds on one thread; lines per second, median of the rounds.
// Usage: tokenizer_bench TOKENIZER_JSON LINES_TXT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "align/tokenizer/tokenizer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tokenizer_bench TOKENIZER_JSON LINES_TXT\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  const auto load_start = Clock::now();
  auto tokenizer = kq::align::Tokenizer::load(argv[1]);
  const double load_ms = std::chrono::duration<double, std::milli>(Clock::now() - load_start).count();
  if (!tokenizer) {
    std::fprintf(stderr, "%s\n", tokenizer.error().c_str());
    return 1;
  }
  std::ifstream in(argv[2]);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::size_t tokens = 0;
  for (const auto& line : lines) tokens += tokenizer.value().encode(line).value().size();  // warm up
  std::vector<double> rates;
  for (int round = 0; round < 15; ++round) {
    const auto start = Clock::now();
    for (const auto& line : lines) {
      auto ids = tokenizer.value().encode(line);
      if (!ids) return 1;
    }
    rates.push_back(static_cast<double>(lines.size()) / std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(rates.begin(), rates.end());
  std::printf("%.0f lines/s (median of %zu rounds of %zu lines, %zu tokens), load %.1f ms\n", rates[rates.size() / 2],
              rates.size(), lines.size(), tokens, load_ms);
  return 0;
}
