// The page's files, built into the executable: a read-only table of
// Brotli-compressed entries found through a compress-hash-displace perfect hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kq {

// One file of the page. `path` is page-absolute ("/index.html"); `bytes` is the
// file's content as one Brotli stream.
struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> bytes;
};

struct DisplacementPair {
  std::uint32_t d1;
  std::uint32_t d2;
};

// Extra script hashes of one HTML page (the per-page map).
struct PageScriptHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// Perfect-hash map from an HTML path to its extra script hashes.
struct PageScriptMap {
  std::uint64_t key = 0;
  std::span<const DisplacementPair> pairs;
  std::span<const PageScriptHashes> entries;
};

// The asset description: everything is static data, no allocation.
struct AssetCatalogue {
  std::uint64_t key = 0;
  std::span<const DisplacementPair> pairs;
  std::span<const AssetEntry> entries;  // entry i is the one whose path hashes to i
  std::span<const std::string_view> script_hashes;  // "'sha256-...'", sorted
  PageScriptMap page_scripts;
};

// The catalogue generated from dist/ at build time.
const AssetCatalogue& embedded_catalogue();

// Index the perfect hash assigns to `path` (before comparing the stored path);
// nullopt when there are no pairs or no entries.
std::optional<std::size_t> perfect_hash_index(std::uint64_t key,
                                              std::span<const DisplacementPair> pairs,
                                              std::size_t entry_count, std::string_view path);

// The entry stored for exactly `path` (byte for byte), or nullptr.
// Costs one SipHash and one comparison; safe on any thread.
const AssetEntry* find_asset(const AssetCatalogue& catalogue, std::string_view path);

// Per-page lookup; nullptr when the page has no entry (the map is empty).
const PageScriptHashes* find_page_script_hashes(const PageScriptMap& map, std::string_view path);

enum class AssetStatus { found, not_found, corrupt };

struct AssetBytes {
  AssetStatus status = AssetStatus::not_found;
  std::vector<std::uint8_t> bytes;  // decompressed content when status == found
};

// Brotli-decompress one entry. Pure and reentrant: call it from a worker
// thread for large files. `corrupt` means the stored stream did not decode.
AssetBytes decompress_asset(const AssetEntry& entry);

// find_asset + decompress_asset.
AssetBytes read_asset(const AssetCatalogue& catalogue, std::string_view path);

}  // namespace kq
