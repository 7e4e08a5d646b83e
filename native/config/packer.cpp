#include "packer.h"

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "lib/siphash.h"

namespace kq::pack {
namespace fs = std::filesystem;

namespace {

std::string lower_extension(const std::string& path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool is_script(const std::string& path) {
  const std::string ext = lower_extension(path);
  return ext == ".js" || ext == ".mjs";
}

bool is_text(const std::string& path) {
  static const std::set<std::string> kText = {".html", ".htm", ".js",  ".mjs", ".css", ".json",
                                              ".map",  ".svg", ".txt", ".xml", ".md",  ".webmanifest"};
  return kText.count(lower_extension(path)) != 0;
}

// Text always gets the best quality; large binaries (models, fonts) a lower
// one that compresses almost as well in a fraction of the time.
constexpr std::size_t kLargeBinary = 1 << 20;

Result<std::vector<std::uint8_t>> compress(const SourceFile& file) {
  const bool fast = !is_text(file.path) && file.bytes.size() >= kLargeBinary;
  const int quality = fast ? 9 : BROTLI_MAX_QUALITY;
  const int lgwin = file.bytes.size() > (4u << 20) ? BROTLI_MAX_WINDOW_BITS : BROTLI_DEFAULT_WINDOW;
  std::size_t size = BrotliEncoderMaxCompressedSize(file.bytes.size());
  if (size == 0) size = file.bytes.size() + 1024;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(quality, lgwin, BROTLI_MODE_GENERIC, file.bytes.size(), file.bytes.data(),
                             &size, out.data())) {
    return PackError{"Brotli compression failed for " + file.path};
  }
  out.resize(size);
  return out;
}

struct Split {
  std::uint32_t g, f1, f2;
};

Split split(std::uint64_t key, std::string_view path) {
  const Hash128 h = catalogue_path_hash(key, path);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

std::optional<PerfectHash> try_key(const std::vector<std::string>& paths, std::uint64_t key) {
  const std::size_t n = paths.size();
  const std::size_t m = (n + 2) / 3;
  std::vector<Split> hashes;
  hashes.reserve(n);
  for (const auto& p : paths) hashes.push_back(split(key, p));

  std::vector<std::vector<std::size_t>> buckets(m);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % m].push_back(i);
  std::vector<std::size_t> order(m);
  for (std::size_t b = 0; b < m; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHash result;
  result.key = key;
  result.pairs.assign(m, DisplacementPair{0, 0});
  result.index_of.assign(n, 0);
  std::vector<bool> taken(n, false);
  std::vector<std::uint64_t> trial(n, 0);  // generation stamp of the current try
  std::uint64_t generation = 0;
  std::vector<std::size_t> placed;

  for (const std::size_t b : order) {
    const auto& bucket = buckets[b];
    if (bucket.empty()) break;  // sorted by size: the rest are empty too
    bool found = false;
    for (std::uint32_t d1 = 0; d1 < n && !found; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !found; ++d2) {
        ++generation;
        placed.clear();
        bool ok = true;
        for (const std::size_t i : bucket) {
          const std::uint32_t mixed = d2 + hashes[i].f1 * d1 + hashes[i].f2;
          const std::size_t index = mixed % n;
          if (taken[index] || trial[index] == generation) {
            ok = false;
            break;
          }
          trial[index] = generation;
          placed.push_back(index);
        }
        if (!ok) continue;
        found = true;
        result.pairs[b] = {d1, d2};
        for (std::size_t k = 0; k < bucket.size(); ++k) {
          taken[placed[k]] = true;
          result.index_of[bucket[k]] = placed[k];
        }
      }
    }
    if (!found) return std::nullopt;
  }
  return result;
}

bool write_if_changed(const fs::path& path, std::string_view content) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream old;
      old << in.rdbuf();
      if (old.str() == content) return true;
    }
  }
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

// A C++ string literal for arbitrary bytes; octal escapes cannot run into
// the following character the way \x escapes do.
std::string cpp_literal(std::string_view s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string asm_string(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Result<std::vector<SourceFile>> read_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return PackError{"front-end build output not found: " + folder.string() +
                     " (build the page first: cd web && npm run build)"};
  }
  std::vector<SourceFile> files;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) return PackError{"cannot list " + folder.string() + ": " + ec.message()};
  for (; it != end; it.increment(ec)) {
    if (ec) return PackError{"cannot list " + folder.string() + ": " + ec.message()};
    if (!it->is_regular_file(ec)) continue;
    const fs::path rel = fs::relative(it->path(), folder, ec);
    if (ec) return PackError{"cannot resolve " + it->path().string() + ": " + ec.message()};
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) return PackError{"cannot read " + it->path().string()};
    SourceFile f;
    f.path = "/" + rel.generic_string();
    f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return PackError{"cannot read " + it->path().string()};
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return files;
}

std::string script_hash(const std::vector<std::uint8_t>& bytes) {
  g_autoptr(GChecksum) sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, bytes.data(), static_cast<gssize>(bytes.size()));
  std::uint8_t digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_autofree gchar* b64 = g_base64_encode(digest, len);
  return std::string("'sha256-") + b64 + "'";
}

Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& paths, std::uint64_t seed) {
  std::set<std::string_view> unique(paths.begin(), paths.end());
  if (unique.size() != paths.size()) return PackError{"duplicate path in the catalogue"};
  std::mt19937_64 rng(seed);
  if (paths.empty()) return PerfectHash{rng(), {}, {}};
  for (int attempt = 0; attempt < 10000; ++attempt) {
    if (auto found = try_key(paths, rng())) return std::move(*found);
  }
  return PackError{"no perfect hash found for the catalogue's paths"};
}

Result<PackedCatalogue> pack(std::vector<SourceFile> files, std::uint64_t seed) {
  std::vector<std::string> paths;
  for (const auto& f : files) {
    if (f.path.empty() || f.path.front() != '/') return PackError{"path without a leading /: " + f.path};
    paths.push_back(f.path);
  }
  auto hash = build_perfect_hash(paths, seed);
  if (auto* err = std::get_if<PackError>(&hash)) return *err;
  PerfectHash& ph = std::get<PerfectHash>(hash);

  // Compress in parallel; the largest files first so they do not finish last.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].bytes.size() > files[b].bytes.size(); });
  std::vector<Result<std::vector<std::uint8_t>>> compressed(files.size());
  std::atomic<std::size_t> next{0};
  const unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(),
                                                           static_cast<unsigned>(files.size())));
  {
    std::vector<std::jthread> pool;
    for (unsigned w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
          compressed[order[k]] = compress(files[order[k]]);
        }
      });
    }
  }

  PackedCatalogue out;
  out.key = ph.key;
  out.pairs = std::move(ph.pairs);
  out.entries.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto* err = std::get_if<PackError>(&compressed[i])) return *err;
    if (is_script(files[i].path)) out.script_hashes.push_back(script_hash(files[i].bytes));
    PackedEntry& e = out.entries[ph.index_of[i]];
    e.path = files[i].path;
    e.compressed = std::move(std::get<std::vector<std::uint8_t>>(compressed[i]));
  }
  std::sort(out.script_hashes.begin(), out.script_hashes.end());

  // Self-check with the run-time lookup.
  for (std::size_t i = 0; i < out.entries.size(); ++i) {
    if (perfect_hash_index(out.key, out.pairs, out.entries.size(), out.entries[i].path) != i) {
      return PackError{"perfect hash does not resolve " + out.entries[i].path};
    }
  }
  return out;
}

Result<std::monostate> write_generated(const PackedCatalogue& c, const fs::path& out_dir) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return PackError{"cannot create " + out_dir.string() + ": " + ec.message()};

  std::string blob;
  std::vector<std::size_t> offsets;
  for (const auto& e : c.entries) {
    offsets.push_back(blob.size());
    blob.append(reinterpret_cast<const char*>(e.compressed.data()), e.compressed.size());
  }
  const fs::path blob_path = fs::absolute(out_dir / "catalogue_blob.bin");

  std::ostringstream s;
  s << "  .section .rodata.kq_catalogue,\"a\",@progbits\n"
       "  .balign 16\n"
       "  .globl kq_catalogue_blob\n"
       "  .type kq_catalogue_blob, @object\n"
       "kq_catalogue_blob:\n"
       "  .incbin "
    << asm_string(blob_path.string())
    << "\n"
       "  .byte 0\n"
       "  .size kq_catalogue_blob, . - kq_catalogue_blob\n"
       "  .section .note.GNU-stack,\"\",@progbits\n";
  const std::string asm_text = s.str();

  std::ostringstream cpp;
  cpp << "// Generated by kq_pack from the front-end build output. Do not edit.\n"
         "#include <cstdint>\n#include <string_view>\n\n#include \"lib/catalogue.h\"\n\n"
         "extern \"C\" const std::uint8_t kq_catalogue_blob[];\n\n"
         "namespace kq {\nnamespace {\n\n"
         "using namespace std::string_view_literals;\n\n"
         "constexpr std::uint64_t kKey = "
      << c.key << "ULL;\n\n";
  if (!c.pairs.empty()) {
    cpp << "constexpr DisplacementPair kPairs[] = {\n";
    for (const auto& p : c.pairs) cpp << "    {" << p.d1 << "u, " << p.d2 << "u},\n";
    cpp << "};\n\n";
  }
  if (!c.entries.empty()) {
    cpp << "constexpr AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      cpp << "    {" << cpp_literal(c.entries[i].path) << "sv, {kq_catalogue_blob + " << offsets[i] << ", "
          << c.entries[i].compressed.size() << "}},\n";
    }
    cpp << "};\n\n";
  }
  if (!c.script_hashes.empty()) {
    cpp << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& h : c.script_hashes) cpp << "    " << cpp_literal(h) << "sv,\n";
    cpp << "};\n\n";
  }
  cpp << "constexpr AssetCatalogue kCatalogue{\n"
         "    kKey,\n"
      << (c.pairs.empty() ? "    {},\n" : "    kPairs,\n")
      << (c.entries.empty() ? "    {},\n" : "    kEntries,\n")
      << (c.script_hashes.empty() ? "    {},\n" : "    kScriptHashes,\n")
      << "    PageScriptMap{kKey, {}, {}},  // no page has extra script hashes\n"
         "};\n\n"
         "}  // namespace\n\n"
         "const AssetCatalogue& embedded_catalogue() { return kCatalogue; }\n\n"
         "}  // namespace kq\n";

  if (!write_if_changed(out_dir / "catalogue_blob.bin", blob) ||
      !write_if_changed(out_dir / "catalogue_blob.S", asm_text) ||
      !write_if_changed(out_dir / "catalogue_data.cpp", cpp.str())) {
    return PackError{"cannot write the generated catalogue into " + out_dir.string()};
  }
  return std::monostate{};
}

CatalogueView::CatalogueView(PackedCatalogue packed) : packed_(std::move(packed)) {
  for (const auto& e : packed_.entries) entries_.push_back({e.path, e.compressed});
  for (const auto& h : packed_.script_hashes) hashes_.emplace_back(h);
  catalogue_.key = packed_.key;
  catalogue_.pairs = packed_.pairs;
  catalogue_.entries = entries_;
  catalogue_.script_hashes = hashes_;
  catalogue_.page_scripts = PageScriptMap{packed_.key, {}, {}};
}

}  // namespace kq::pack
