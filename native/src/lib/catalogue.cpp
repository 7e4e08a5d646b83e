/*
 * Finds embedded files by path and unpacks them. Both lookups share one perfect hash, which turns
 * a path into a single candidate index, and then compare the stored path. read_asset chains the
 * asset lookup with Brotli decompression and reports a missing path separately from a damaged
 * stream.
 */
#include "lib/catalogue.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "lib/siphash.h"

namespace kq {

std::optional<std::size_t> perfect_hash_index(std::uint64_t key,
                                              std::span<const DisplacementPair> pairs,
                                              std::size_t entry_count, std::string_view path) {
  // Also keeps the two modulo operations below from dividing by zero.
  if (pairs.empty() || entry_count == 0) return std::nullopt;
  const Hash128 h = catalogue_path_hash(key, path);
  const auto g = static_cast<std::uint32_t>(h.h1 >> 32);
  const auto f1 = static_cast<std::uint32_t>(h.h1);
  const auto f2 = static_cast<std::uint32_t>(h.h2);
  const DisplacementPair& d = pairs[g % pairs.size()];
  // The pair picked by `g` shifts the other two hash parts to a slot. With d1 = 2, d2 = 3, f1 = 10
  // and f2 = 5 the sum is 28, which is index 8 among 10 entries.
  const std::uint32_t mixed = d.d2 + f1 * d.d1 + f2;  // wraps modulo 2^32
  return mixed % entry_count;
}

const AssetEntry* find_asset(const AssetCatalogue& catalogue, std::string_view path) {
  const auto index = perfect_hash_index(catalogue.key, catalogue.pairs, catalogue.entries.size(), path);
  if (!index) return nullptr;
  const AssetEntry& entry = catalogue.entries[*index];
  // A path outside the table still hashes to some index, so the comparison is what rejects it.
  return entry.path == path ? &entry : nullptr;
}

const PageScriptHashes* find_page_script_hashes(const PageScriptMap& map, std::string_view path) {
  const auto index = perfect_hash_index(map.key, map.pairs, map.entries.size(), path);
  if (!index) return nullptr;
  const PageScriptHashes& entry = map.entries[*index];
  return entry.path == path ? &entry : nullptr;
}

AssetBytes decompress_asset(const AssetEntry& entry) {
  struct Free {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, Free> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  AssetBytes out;
  if (!state) {
    out.status = AssetStatus::corrupt;
    return out;
  }
  std::size_t in_left = entry.bytes.size();
  const std::uint8_t* in = entry.bytes.data();
  // A first guess at four times the packed size: 2000 bytes get 8000, then 16000 if needed. The
  // 4096 minimum keeps the size above zero, so doubling always grows it.
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(4096, entry.bytes.size() * 4));
  std::size_t written = 0;
  for (;;) {
    // Recomputed on each pass because the resize below can move the buffer. `in` and `in_left`
    // carry over, so decoding resumes where it stopped.
    std::size_t out_left = bytes.size() - written;
    std::uint8_t* next_out = bytes.data() + written;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &in_left, &in, &out_left, &next_out, nullptr);
    written = static_cast<std::size_t>(next_out - bytes.data());
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is damaged.
      if (in_left != 0) break;
      bytes.resize(written);
      out.status = AssetStatus::found;
      out.bytes = std::move(bytes);
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      bytes.resize(bytes.size() * 2);
      continue;
    }
    break;  // error, or the stream ended early (needs more input)
  }
  // `out.bytes` is still empty here, so partly decoded content never reaches the caller.
  out.status = AssetStatus::corrupt;
  return out;
}

AssetBytes read_asset(const AssetCatalogue& catalogue, std::string_view path) {
  const AssetEntry* entry = find_asset(catalogue, path);
  // A default AssetBytes already has the status not_found.
  if (!entry) return {};
  return decompress_asset(*entry);
}

}  // namespace kq
