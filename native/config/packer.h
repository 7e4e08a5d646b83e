// The packing step: turns the front end's build output into the asset catalogue
// (Brotli-compressed entries, script hashes and a compress-hash-displace table).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "lib/catalogue.h"

namespace kq::pack {

struct SourceFile {
  std::string path;  // page-absolute, "/" separators
  std::vector<std::uint8_t> bytes;
};

struct PackedEntry {
  std::string path;
  std::vector<std::uint8_t> compressed;
};

struct PackedCatalogue {
  std::uint64_t key = 0;
  std::vector<DisplacementPair> pairs;
  std::vector<PackedEntry> entries;  // in perfect-hash index order
  std::vector<std::string> script_hashes;
};

struct PackError {
  std::string message;
};

template <typename T>
using Result = std::variant<T, PackError>;

// Every regular file under `folder`, sorted by path.
Result<std::vector<SourceFile>> read_folder(const std::filesystem::path& folder);

// "'sha256-" + Base64(SHA-256(bytes)) + "'".
std::string script_hash(const std::vector<std::uint8_t>& bytes);

struct PerfectHash {
  std::uint64_t key = 0;
  std::vector<DisplacementPair> pairs;
  std::vector<std::size_t> index_of;  // index_of[i] = table position of paths[i]
};

// Chooses a key (from a generator seeded with `seed`) and one displacement
// pair per three paths so every path lands on its own index.
Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& paths, std::uint64_t seed);

// Compresses in parallel, hashes scripts and lays entries out in index order.
Result<PackedCatalogue> pack(std::vector<SourceFile> files, std::uint64_t seed);

// Writes catalogue_data.cpp, catalogue_blob.bin and catalogue_blob.S into `out_dir`
// (files whose content is unchanged are left alone).
Result<std::monostate> write_generated(const PackedCatalogue& catalogue,
                                       const std::filesystem::path& out_dir);

// An AssetCatalogue that views a packed catalogue in memory.
class CatalogueView {
 public:
  explicit CatalogueView(PackedCatalogue packed);
  CatalogueView(const CatalogueView&) = delete;
  CatalogueView& operator=(const CatalogueView&) = delete;
  const AssetCatalogue& catalogue() const { return catalogue_; }
  const PackedCatalogue& packed() const { return packed_; }

 private:
  PackedCatalogue packed_;
  std::vector<AssetEntry> entries_;
  std::vector<std::string_view> hashes_;
  AssetCatalogue catalogue_;
};

inline constexpr std::uint64_t kDefaultSeed = 0x4b51'6361'7461'6c67ULL;

}  // namespace kq::pack
