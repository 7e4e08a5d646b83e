// The asset catalogue: path hash, perfect-hash generation, lookup and
// decompression, on fixture folders and on the catalogue built into the program.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "lib/app_context.h"
#include "lib/catalogue.h"
#include "lib/siphash.h"
#include "packer.h"

namespace fs = std::filesystem;
using kq::pack::PackedCatalogue;
using kq::pack::PackError;

namespace {

const fs::path kFixture = fs::path(KQ_TEST_FIXTURES) / "catalogue";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector, not an error.
std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Page path -> file on disk, for every regular file under `root`.
std::vector<std::pair<std::string, fs::path>> files_under(const fs::path& root) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Directories are skipped. The leading slash and forward slashes give the form the catalogue
    // uses: assets/app.js under `root` becomes "/assets/app.js".
    if (e.is_regular_file()) out.emplace_back("/" + fs::relative(e.path(), root).generic_string(), e.path());
  }
  return out;
}

// Expected script hashes, computed independently of the packer's code path.
std::vector<std::string> expected_script_hashes(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& [path, file] : files_under(root)) {
    const auto ext = file.extension();
    if (ext != ".js" && ext != ".mjs") continue;
    const auto bytes = file_bytes(file);
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, bytes.data(), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    // `len` goes in as the buffer's capacity and comes back as the digest's length, which is what
    // the base64 call then encodes.
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, len);
    out.push_back(std::string("'sha256-") + b64 + "'");
    g_free(b64);
  }
  // Directory iteration has no fixed order and the hashes are compared index by index, so the
  // catalogue's list must be sorted the same way. Equal scripts are not merged: two identical
  // files expect two entries.
  std::sort(out.begin(), out.end());
  return out;
}

PackedCatalogue pack_fixture() {
  auto files = kq::pack::read_folder(kFixture);
  // gtest's ASSERT macros need a void function, so failures here are only recorded. The std::get
  // calls then throw on the wrong alternative, which ends the calling test.
  EXPECT_FALSE(std::holds_alternative<PackError>(files));
  auto packed = kq::pack::pack(std::get<0>(std::move(files)), kq::pack::kDefaultSeed);
  if (auto* err = std::get_if<PackError>(&packed)) ADD_FAILURE() << err->message;
  return std::get<PackedCatalogue>(std::move(packed));
}

void expect_catalogue_matches_folder(const kq::AssetCatalogue& cat, const fs::path& root) {
  const auto files = files_under(root);
  // The loop below starts from the files on disk, so this count is what catches an entry with no
  // file behind it.
  ASSERT_EQ(cat.entries.size(), files.size());
  // One pair serves up to three entries, rounded up: 3 files need (3 + 2) / 3 = 1 pair, 4 files
  // need 2.
  EXPECT_EQ(cat.pairs.size(), (files.size() + 2) / 3);
  for (const auto& [path, file] : files) {
    SCOPED_TRACE(path);
    const kq::AssetEntry* entry = kq::find_asset(cat, path);
    ASSERT_NE(entry, nullptr);
    // The distance from the start of the array is the entry's index, and it must be the one the
    // hash computes. The null check above has to come first, or the subtraction would be
    // meaningless.
    EXPECT_EQ(entry - cat.entries.data(), *kq::perfect_hash_index(cat.key, cat.pairs, cat.entries.size(), path));
    const kq::AssetBytes got = kq::decompress_asset(*entry);
    ASSERT_EQ(got.status, kq::AssetStatus::found);
    EXPECT_TRUE(got.bytes == file_bytes(file));
  }
  const auto expected = expected_script_hashes(root);
  ASSERT_EQ(cat.script_hashes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // 32 digest bytes make 44 base64 characters; with "sha256-" (7) and the two quotes that is 53.
    EXPECT_EQ(cat.script_hashes[i].size(), 53u);
    EXPECT_EQ(cat.script_hashes[i], expected[i]);
  }
}

}  // namespace

// Vectors computed once with an independent implementation of the reference
// algorithm (checked against the reference SipHash-2-4-128 vectors first).
TEST(SipHash13, MatchesKnownVectors) {
  struct Case {
    std::size_t length;  // message = bytes 0, 1, ..., length-1
    std::uint64_t h1, h2;
  };
  // SipHash takes its input in 8-byte words, so the lengths sit around those borders: nothing at
  // all, one byte short of a word, exactly one or two words, one byte over, and 63, which is seven
  // words and a 7-byte tail.
  const Case cases[] = {
      {0, 0xbea58827b2bc7ee7ULL, 0x013030dd6adb62fdULL},  {1, 0xa8edd36004376ffcULL, 0x63f02f2bcc73055eULL},
      {7, 0xc3e0aaf223b98410ULL, 0x77ab4808c82e2fa6ULL},  {8, 0xb4dae3d5e1fe12aaULL, 0x99c7f935ab164f72ULL},
      {9, 0x9439f32c04b8dd81ULL, 0x427c1394000e72f4ULL},  {15, 0x6c52bdb205557ec1ULL, 0x09017e1eeccd2129ULL},
      {16, 0xeb8e511557d9a8d0ULL, 0x93179e3df8b013b5ULL}, {63, 0x6f42fe4ee300584cULL, 0xad6052a70a6b9f07ULL},
  };
  // The key is the bytes 00 to 0f, read as two little-endian words.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<std::uint8_t> msg(c.length);
    for (std::size_t i = 0; i < c.length; ++i) msg[i] = static_cast<std::uint8_t>(i);
    const kq::Hash128 whole = kq::siphash13_128(k0, k1, msg);
    EXPECT_EQ(whole.h1, c.h1);
    EXPECT_EQ(whole.h2, c.h2);
    // Fed one byte at a time, the incremental hasher gives the same result.
    kq::SipHasher13 bytewise(k0, k1);
    for (const std::uint8_t b : msg) bytewise.write(std::span<const std::uint8_t>(&b, 1));
    // finish() is called twice on the same hasher, so it must leave the state as it was; otherwise
    // h2 would come from a hash already finalised once.
    EXPECT_EQ(bytewise.finish().h1, c.h1);
    EXPECT_EQ(bytewise.finish().h2, c.h2);
  }
}

TEST(SipHash13, PathHashUsesLengthPrefixAndKeyAsSecondHalf) {
  struct Case {
    std::uint64_t key;
    std::string_view path;
    std::uint64_t h1, h2;
  };
  // The cases cover a zero key, a key above 2^63 that a signed type would not hold, and a path
  // with multi-byte characters. A change in how the key or path enters the hash fails here, even
  // if packing and lookup still agree with each other.
  const Case cases[] = {
      {0, "/index.html", 0xb16632f74809ca4aULL, 0x48f56ccd9ec7cf5dULL},
      {0x0123456789abcdefULL, "/assets/app.js", 0x2022cbdc24a1f178ULL, 0x879c2855230a22d8ULL},
      {14791937090199240374ULL, "/pdfjs/cmaps/78-H.bcmap", 0x0704c04b81def416ULL, 0x5ec1ee67b5885370ULL},
      {42, "/青栞.txt", 0x7a612288dc9d4ce0ULL, 0x62660113d3022ca8ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const kq::Hash128 h = kq::catalogue_path_hash(c.key, c.path);
    EXPECT_EQ(h.h1, c.h1);
    EXPECT_EQ(h.h2, c.h2);
  }
}

TEST(PerfectHash, OnePairPerThreePathsAndEveryPathOnItsOwnIndex) {
  // The small sizes straddle the rounding of pairs: 1, 2 and 3 paths need one pair, 4 need two.
  // The larger ones need 70 pairs for 209 paths and 334 for 1000.
  for (const std::size_t n : {1u, 2u, 3u, 4u, 209u, 1000u}) {
    SCOPED_TRACE(n);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < n; ++i) paths.push_back("/pdfjs/cmaps/file-" + std::to_string(i) + ".bcmap");
    auto result = kq::pack::build_perfect_hash(paths, kq::pack::kDefaultSeed);
    ASSERT_FALSE(std::holds_alternative<PackError>(result));
    const auto& ph = std::get<kq::pack::PerfectHash>(result);
    EXPECT_EQ(ph.pairs.size(), (n + 2) / 3);
    std::set<std::size_t> seen;
    for (std::size_t i = 0; i < n; ++i) {
      const auto index = kq::perfect_hash_index(ph.key, ph.pairs, n, paths[i]);
      ASSERT_TRUE(index.has_value());
      // The packer places entries by index_of while the lookup computes the index anew, so the two
      // must agree for each path.
      EXPECT_EQ(*index, ph.index_of[i]);
      seen.insert(*index);
    }
    // Two paths sharing an index would leave the set smaller than n.
    EXPECT_EQ(seen.size(), n);
  }
}

TEST(PerfectHash, SameSeedGivesSameTableAndDuplicatesAreRefused) {
  const std::vector<std::string> paths = {"/a", "/b", "/c", "/d", "/e"};
  const auto a = std::get<kq::pack::PerfectHash>(kq::pack::build_perfect_hash(paths, 7));
  const auto b = std::get<kq::pack::PerfectHash>(kq::pack::build_perfect_hash(paths, 7));
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.index_of, b.index_of);
  // Equal paths hash alike under every key, so no choice of key could separate them. The builder
  // has to return an error instead of looking for one.
  EXPECT_TRUE(std::holds_alternative<PackError>(kq::pack::build_perfect_hash({"/a", "/b", "/a"}, 7)));

  // No paths is valid input and gives a table without pairs. If the builder refused it, std::get
  // would throw and fail the test.
  const auto empty = std::get<kq::pack::PerfectHash>(kq::pack::build_perfect_hash({}, 7));
  EXPECT_TRUE(empty.pairs.empty());
}

TEST(CatalogueFixture, EveryFileFoundAndDecodedByteEqual) {
  const kq::pack::CatalogueView view(pack_fixture());
  expect_catalogue_matches_folder(view.catalogue(), kFixture);
  EXPECT_EQ(view.catalogue().script_hashes.size(), 2u);  // app.js and worker.mjs
}

TEST(CatalogueFixture, NearMissPathsAreNotFound) {
  const kq::pack::CatalogueView view(pack_fixture());
  const auto& cat = view.catalogue();
  // Lookup is by exact bytes, with no folding of case, added slash or trimming. The last path has
  // an explicit length of 12 because "/index.html" is 11 characters: the view keeps the NUL, which
  // a C string would drop.
  const std::string_view near_misses[] = {
      "/Index.html", "/INDEX.HTML", "index.html", "assets/app.js", "/assets/App.js", "/missing.html", "",
      "/", "/assets/", "/index.html/", "//index.html", std::string_view("/index.html\0", 12)};
  for (const std::string_view path : near_misses) {
    SCOPED_TRACE(path);
    EXPECT_EQ(kq::find_asset(cat, path), nullptr);
    EXPECT_EQ(kq::read_asset(cat, path).status, kq::AssetStatus::not_found);
  }
  // A path that does exist, with non-ASCII names, shows that the misses above do not come from a
  // lookup that refuses everything.
  EXPECT_EQ(kq::read_asset(cat, "/中文/名字.txt").status, kq::AssetStatus::found);
}

TEST(CatalogueFixture, PathLandingOnAnotherEntrysIndexIsNotFound) {
  const kq::pack::CatalogueView view(pack_fixture());
  const auto& cat = view.catalogue();
  int checked = 0;
  for (int i = 0; i < 50; ++i) {
    const std::string path = "/not-packed-" + std::to_string(i) + ".js";
    // The hash has no answer for "absent": an unknown path still gets a valid index, belonging to
    // some other entry. Only comparing the stored path with the requested one tells them apart, so
    // find_asset must not skip that comparison.
    const auto index = kq::perfect_hash_index(cat.key, cat.pairs, cat.entries.size(), path);
    ASSERT_TRUE(index.has_value());
    ASSERT_LT(*index, cat.entries.size());
    EXPECT_NE(cat.entries[*index].path, path);
    EXPECT_EQ(kq::find_asset(cat, path), nullptr);
    ++checked;
  }
  EXPECT_EQ(checked, 50);
}

TEST(CatalogueFixture, DamagedStreamsAreReportedNotServed) {
  const kq::pack::CatalogueView view(pack_fixture());
  const kq::AssetEntry* entry = kq::find_asset(view.catalogue(), "/pdfjs/cmaps/78-H.bcmap");
  ASSERT_NE(entry, nullptr);
  const std::vector<std::uint8_t> whole(entry->bytes.begin(), entry->bytes.end());
  std::vector<std::uint8_t> trailing = whole;
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage(64, 0xff);
  // Four kinds of damage: the stream cut four bytes short, a complete stream with one byte after
  // it, 64 bytes that are no stream, and no bytes at all. The second means that decoding must also
  // check that the input was used up.
  for (const auto& bytes : {std::vector<std::uint8_t>(whole.begin(), whole.end() - 4), trailing, garbage,
                            std::vector<std::uint8_t>{}}) {
    EXPECT_EQ(kq::decompress_asset({"/x", bytes}).status, kq::AssetStatus::corrupt);
  }
}

TEST(CatalogueFixture, EmptyPerPageMapAnswersNotFound) {
  const kq::pack::CatalogueView view(pack_fixture());
  // Neither catalogue has per-page hashes, so the lookup must cope with empty pairs and entries
  // and return null. The map still carries its catalogue's key.
  for (const kq::AssetCatalogue* cat : {&view.catalogue(), &kq::embedded_catalogue()}) {
    const kq::PageScriptMap& map = cat->page_scripts;
    EXPECT_EQ(map.key, cat->key);
    EXPECT_TRUE(map.pairs.empty());
    EXPECT_TRUE(map.entries.empty());
    EXPECT_EQ(kq::find_page_script_hashes(map, "/index.html"), nullptr);
  }
}

TEST(CatalogueFixture, MissingFolderIsAnError) {
  auto files = kq::pack::read_folder(kFixture / "no-such-folder");
  ASSERT_TRUE(std::holds_alternative<PackError>(files));
  // The message has to name the folder, so that a failed packing run shows which path was wrong.
  EXPECT_NE(std::get<PackError>(files).message.find("no-such-folder"), std::string::npos);
}

// The catalogue built into the program holds exactly the front end's build output.
TEST(EmbeddedCatalogue, EveryDistFileDecodesByteEqual) {
  // Stops here when the folder is missing, as the directory iterator would throw later. The
  // program and this folder must come from the same front-end build, or the comparison fails.
  ASSERT_TRUE(fs::is_directory(KQ_DIST_DIR)) << KQ_DIST_DIR;
  const auto& cat = kq::embedded_catalogue();
  expect_catalogue_matches_folder(cat, KQ_DIST_DIR);
  // Comparing with the folder alone would also pass for an empty folder and an empty catalogue, so
  // the start page is checked by name.
  EXPECT_NE(kq::find_asset(cat, "/index.html"), nullptr);
}

TEST(AppContext, PermissionsDenyEverythingButTheThreeGrants) {
  const kq::AppContext ctx = kq::build_app_context(kq::embedded_catalogue());
  struct Case {
    std::string_view window, plugin, command;
    bool allowed;
  };
  // Refused rows mostly differ from a grant in one part: another command of the same plugin,
  // another window, or a capital letter. Empty names must not match either.
  const Case cases[] = {
      {"main", "event", "listen", true},    {"main", "event", "unlisten", true},
      {"main", "dialog", "message", true},  {"main", "dialog", "open", false},
      {"main", "dialog", "save", false},    {"main", "dialog", "ask", false},
      {"main", "opener", "open_url", false}, {"main", "event", "emit", false},
      {"main", "window", "close", false},   {"other", "event", "listen", false},
      {"main", "Event", "listen", false},   {"", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + ":" + std::string(c.command) + "@" + std::string(c.window));
    EXPECT_EQ(ctx.permissions.allows(c.window, c.plugin, c.command), c.allowed);
  }
}

TEST(AppContext, OneMainWindowAndA32PixelIcon) {
  const kq::AppContext ctx = kq::build_app_context(kq::embedded_catalogue());
  // An assertion, so that main_window() is not called on a list of the wrong size.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const kq::WindowConfig& w = ctx.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "青栞书影台");
  EXPECT_EQ(std::tuple(w.width, w.height, w.min_width, w.min_height), std::tuple(1280, 860, 420, 480));
  EXPECT_FALSE(w.native_file_drop);
  // When this is false, create_main_window turns off WebKit's timer throttling and its suspension
  // of animations in hidden pages.
  EXPECT_FALSE(w.background_throttling);
  EXPECT_TRUE(w.accept_first_click);
  EXPECT_FALSE(ctx.config.content_security_policy.has_value());
  // 32 x 32 pixels of 4 bytes each. The window sets its icon only when the size equals width x
  // height x 4.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  // Compares addresses: the context must refer to the catalogue it was given, not to a copy.
  EXPECT_EQ(ctx.assets, &kq::embedded_catalogue());
  // The configured URL has no leading slash while catalogue paths do, so one is added before the
  // lookup.
  EXPECT_NE(kq::find_asset(*ctx.assets, std::string("/") + std::string(w.url)), nullptr);
}
