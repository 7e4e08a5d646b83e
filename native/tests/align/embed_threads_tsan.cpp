// Embedding and releasing from eight threads at once, built with ThreadSanitizer: every call
// succeeds or is cleanly refused, the vectors are those of a lone call, and the sanitizer sees no
// data race on the model slot (a report fails the test binary).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "align/embed_service.h"
#include "tests/align/align_fixtures.h"

namespace kq::align {
namespace {

TEST(EmbedThreads, EmbedAndReleaseFromEightThreads) {
  testing::ResourceDir dir;
  dir.with_tokenizer().with_model();
  const ResourceDirectory resources = [path = dir.path()]() -> Result<std::filesystem::path> { return path; };
  const std::vector<std::string> texts{"春天来了，院子里的桃花都开了。", "The quick brown fox jumps over the lazy dog."};
  auto expected = embed_blocking(resources, texts);
  ASSERT_TRUE(expected.ok()) << expected.error();

  std::atomic<int> embedded{0}, released{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        if ((t + i) % 3 == 0) {
          std::unique_ptr<AlignModel> model = release_blocking();
          if (model) ++released;
          continue;  // the model is dropped here, outside the slot's lock
        }
        auto result = embed_blocking(resources, texts);
        if (!result.ok() || result.value() != expected.value()) ++wrong;
        ++embedded;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(embedded.load(), 0);
  EXPECT_GT(released.load(), 0);
  (void)release_blocking();
}

}  // namespace
}  // namespace kq::align
