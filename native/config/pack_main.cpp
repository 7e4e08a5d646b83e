// Host tool run by the build: kq_pack <front-end build output> <output folder>
#include <chrono>
#include <cstdio>

#include "packer.h"

// Packs a folder of built front-end files into generated catalogue sources, in the order read,
// pack, write, then prints a one-line summary. Each step returns a variant of a value or a
// PackError; an error goes to stderr and ends the run with status 1, before later steps start.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kq_pack <dist folder> <output folder>\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto files = kq::pack::read_folder(argv[1]);
  if (auto* err = std::get_if<kq::pack::PackError>(&files)) {
    std::fprintf(stderr, "kq_pack: %s\n", err->message.c_str());
    return 1;
  }
  // Added up now because the file list is moved into pack() below.
  std::size_t raw = 0;
  for (const auto& f : std::get<0>(files)) raw += f.bytes.size();
  // The constant seed makes the key search repeatable for the same paths.
  auto packed = kq::pack::pack(std::move(std::get<0>(files)), kq::pack::kDefaultSeed);
  if (auto* err = std::get_if<kq::pack::PackError>(&packed)) {
    std::fprintf(stderr, "kq_pack: %s\n", err->message.c_str());
    return 1;
  }
  const auto& c = std::get<kq::pack::PackedCatalogue>(packed);
  if (auto r = kq::pack::write_generated(c, argv[2]); auto* err = std::get_if<kq::pack::PackError>(&r)) {
    std::fprintf(stderr, "kq_pack: %s\n", err->message.c_str());
    return 1;
  }
  std::size_t compressed = 0;
  for (const auto& e : c.entries) compressed += e.compressed.size();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("kq_pack: %zu files, %zu scripts, %zu pairs, %.2f MiB -> %.2f MiB in %.2f s\n", c.entries.size(),
              c.script_hashes.size(), c.pairs.size(), raw / 1048576.0, compressed / 1048576.0, secs);
  return 0;
}
