// The embedding service gives back what it takes: after a release the process holds about what it
// held before the load, on a tokenizer and encoder large enough for what they leave to show.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "align/embed_service.h"
#include "tests/align/align_fixtures.h"

namespace kq::align {
namespace {

using testing::ResourceDir;

// One figure of /proc/self/status in bytes.
std::size_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  }
  return 0;
}
// What the process holds: its anonymous resident memory. Pages of files it mapped (the runtime's
// code, ICU's data) are the system's page cache, shared and given back under pressure, and stay
// mapped once touched whatever the service frees.
std::size_t resident_bytes() { return status_bytes("RssAnon:"); }

// Work of the service runs on a worker thread in the app, as here: its memory goes to that
// thread's heap.
template <class F>
void on_worker(F&& work) {
  std::thread worker(std::forward<F>(work));
  worker.join();
}

// The fixture's tokenizer with `extra` more pieces: a file of some megabytes whose reading makes
// many small blocks.
std::string large_tokenizer(std::size_t extra) {
  nlohmann::json definition = nlohmann::json::parse(testing::read_text(testing::fixture("tokenizer.json")));
  auto& vocab = definition["model"]["vocab"];
  for (std::size_t i = 0; i < extra; ++i) vocab.push_back({"\u2581piece" + std::to_string(i), -20.0});
  return definition.dump();
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(EmbedMemory, AReleaseGivesBackWhatTheLoadTook) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator holds freed memory in its quarantine";
#endif
  ResourceDir dir;
  dir.with_tokenizer_text(large_tokenizer(400000));
  // An encoder of a MiniLM's width with eight feed-forward layers (about 40 MB).
  const std::string generated = (dir.path() / "wide").string();
  const std::string command = "/usr/bin/python3 " KQ_ALIGN_TEST_DIR "/make_fixtures.py " KQ_TEST_FIXTURES
                              "/align/sample.txt '" + generated + "' --hidden 384 --layers 8";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::filesystem::copy_file(dir.path() / "wide/model.onnx", dir.model());

  malloc_trim(0);  // what making the files left free is not counted as taken by the load
  const std::size_t before = resident_bytes();
  std::size_t loaded = 0;
  on_worker([&] {
    auto vectors = embed_blocking([&]() -> Result<std::filesystem::path> { return dir.path(); },
                                  {{"春天来了，院子里的桃花都开了。", "The spring has come."}});
    ASSERT_TRUE(vectors.ok()) << vectors.error();
    EXPECT_EQ(vectors.value().size(), 2u * 384);
    loaded = resident_bytes();
  });
  on_worker([] { drop_model(release_blocking()); });
  const std::size_t after = resident_bytes();
  std::printf("anonymous resident: before %zu MB, loaded %zu MB, after release %zu MB (files mapped: %zu MB)\n",
              before / kMiB, loaded / kMiB, after / kMiB, status_bytes("RssFile:") / kMiB);
  ASSERT_GT(loaded, before + 75 * kMiB) << "the load took enough for the test to mean something";
  EXPECT_LT(after, before + 50 * kMiB);
}

}  // namespace
}  // namespace kq::align
