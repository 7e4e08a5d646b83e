// The embedding service on a generated tiny tokenizer and encoder: vectors against a NumPy
// reference, batching, cutting, the error texts, loading and releasing.
#include "align/embed_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "align/ort_session.h"
#include "tests/align/align_fixtures.h"

namespace kq::align {
namespace {

using testing::fixture;
using testing::ResourceDir;

// The lambda holds its own copy of the path, so it doesn't refer to `dir` itself; the folder must
// still exist on disk when a load reads it.
ResourceDirectory at(const ResourceDir& dir) {
  return [path = dir.path()]() -> Result<std::filesystem::path> { return path; };
}

// Copies row `i` out of the flat result, in which rows of width `h` lie end to end: with h = 4,
// row 2 is elements 8 to 11. The bounds aren't checked, so the flat vector must hold at least (i +
// 1) * h values.
std::vector<float> row(const std::vector<float>& flat, std::size_t i, std::size_t h) {
  return {flat.begin() + static_cast<std::ptrdiff_t>(i * h), flat.begin() + static_cast<std::ptrdiff_t>((i + 1) * h)};
}

// The size check comes first because the loop indexes `b` by the length of `a`. ASSERT_EQ leaves
// only this helper, so the calling test runs on after a mismatch. A tolerance of 0 demands equal
// values.
void expect_near(const std::vector<float>& a, const std::vector<float>& b, float tolerance, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], tolerance) << what << " [" << k << "]";
}

// The loaded model sits in a slot shared by the whole process, not in the fixture. It is therefore
// released both before and after each test; otherwise a test could run on the model an earlier one
// loaded and never read its own directory.
class EmbedService : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)release_blocking();
    dir.with_tokenizer().with_model();
  }
  void TearDown() override { (void)release_blocking(); }

  // A failure is recorded without ending the test and comes back as an empty vector. The
  // conditional keeps error() from being called on a successful result.
  std::vector<float> embed(const std::vector<std::string>& texts) {
    auto result = embed_blocking(at(dir), texts);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? result.value() : std::vector<float>{};
  }

  ResourceDir dir;
  const nlohmann::json ref = testing::reference();
  // Initialised from `ref`, so it has to stay declared after it: members are built in declaration
  // order.
  const std::size_t h = ref["hidden"].get<std::size_t>();
};

TEST_F(EmbedService, VectorsMatchTheNumPyReferenceInRequestOrder) {
  std::vector<std::string> texts;
  for (const auto& t : ref["texts"]) texts.push_back(t["text"].get<std::string>());
  const std::vector<float> flat = embed(texts);
  ASSERT_EQ(flat.size(), texts.size() * h);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto expected = ref["texts"][i]["vector"].get<std::vector<float>>();
    expect_near(row(flat, i, h), expected, 1e-5f, "text " + std::to_string(i));
    // Checked apart from the reference, so a scaling slip that fits inside the per-element
    // tolerance can still show in the sum over the row.
    float squares = 0;
    for (float x : row(flat, i, h)) squares += x * x;
    EXPECT_NEAR(std::sqrt(squares), 1.0f, 1e-5f) << "row " << i << " has unit length";
  }
}

TEST_F(EmbedService, PaddingNeverEntersATextsVector) {
  // The encoder's outputs at padded positions are large: a pooling that ignores the mask fails.
  const std::string short_text = ref["texts"][0]["text"];
  const std::string longer = ref["texts"][2]["text"], longest = ref["texts"][5]["text"];
  const std::vector<float> alone = embed({short_text});
  // Alone, the short text has no longer neighbour to be padded to; here it has. It appears at two
  // positions, so padding that leaks into the pooling or rows returned out of order would both
  // show as a difference from the lone call.
  const std::vector<float> batched = embed({longer, short_text, longest, short_text});
  expect_near(row(batched, 1, h), alone, 1e-6f, "second of four");
  expect_near(row(batched, 3, h), alone, 1e-6f, "fourth of four");
}

TEST_F(EmbedService, ALongTextIsCutAt128TokensAndTheRestHasNoInfluence) {
  const auto& long_ref = ref["texts"][5];
  // These two checks guard the premise: the text must be well past 128 tokens, or the words
  // appended below would fall inside the cut and rightly change the vector.
  ASSERT_GT(long_ref["full_length"].get<int>(), 300);
  ASSERT_EQ(long_ref["ids"].size(), 128u);
  const std::string text = long_ref["text"];
  const std::vector<float> flat = embed({text, text + " Совсем другие слова в конце. 完全不同的结尾。"});
  expect_near(row(flat, 0, h), long_ref["vector"].get<std::vector<float>>(), 1e-5f, "the 128-token cut");
  expect_near(row(flat, 1, h), row(flat, 0, h), 1e-6f, "text past the cut");
}

TEST_F(EmbedService, ManyTextsRunInChunksWithTheSameResult) {
  std::vector<std::string> texts;
  // Two full chunks' worth of texts and five more, so the count isn't a multiple of the chunk
  // size. The six reference texts repeat, and the number at the end tells the repeats apart,
  // except for text 5, whose tail lies past the 128-token cut.
  for (int i = 0; i < 2 * static_cast<int>(kChunkTexts) + 5; ++i) {
    texts.push_back(ref["texts"][static_cast<std::size_t>(i) % 6]["text"].get<std::string>() + " " + std::to_string(i));
  }
  const std::vector<float> all = embed(texts);
  ASSERT_EQ(all.size(), texts.size() * h);
  // The rows where chunking could go wrong: the first, the last of the first chunk, the first of
  // the second, and the very last. Each is compared with the same text embedded alone.
  for (std::size_t i : {std::size_t{0}, kChunkTexts - 1, kChunkTexts, texts.size() - 1}) {
    expect_near(row(all, i, h), embed({texts[i]}), 1e-6f, "text " + std::to_string(i));
  }
}

TEST_F(EmbedService, TheModelStaysLoadedUntilReleasedAndIsThenReadAgain) {
  const std::vector<float> first = embed({"春天来了。"});
  // While loaded the files are not read again: a broken model on disk changes nothing.
  dir.with_model("flat.onnx");
  // Zero tolerance works because the same loaded model sees the same input again.
  expect_near(embed({"春天来了。"}), first, 0, "second call");
  EXPECT_NE(release_blocking(), nullptr);
  EXPECT_EQ(release_blocking(), nullptr) << "the slot is empty after a release";
  // `flat.onnx` is still on disk, and its output has the wrong shape. The failure thus proves that
  // the file was read again after the release.
  auto reloaded = embed_blocking(at(dir), {{"春天来了。"}});
  ASSERT_FALSE(reloaded.ok()) << "the next call read the model from disk again";
  (void)release_blocking();
  // The flat model did load and only its output was refused, so it was still in the slot. Without
  // the release just above, the next call would go on using it and never see the restored file.
  dir.with_model();
  expect_near(embed({"春天来了。"}), first, 0, "after restoring the file");
}

TEST_F(EmbedService, LoadFailuresAnswerTheirTextsAndTheNextCallTriesAgain) {
  struct Case {
    const char* what;
    std::function<void(ResourceDir&)> damage;
    std::string expected_start;
  };
  // Only the start of each message is given, since some go on with a path or a parser's own words.
  // The oversized tokenizer is made by stretching the file to 100 MB, above the 64 MB limit named
  // in its message.
  const std::vector<Case> cases = {
      {"no folder", [](ResourceDir& d) { std::filesystem::remove_all(d.align()); },
       "读不了分词表：没有文件 "},
      {"tokenizer not JSON", [](ResourceDir& d) { d.with_tokenizer_text("{\"model\": "); },
       "读不了分词表：不是有效的 JSON（"},
      {"tokenizer of another kind",
       [](ResourceDir& d) { d.with_tokenizer_text(R"({"model": {"type": "WordLevel", "vocab": {}}})"); },
       "读不了分词表：不支持的 model 类型 “WordLevel”"},
      {"tokenizer file too big", [](ResourceDir& d) { std::filesystem::resize_file(d.tokenizer(), 100u << 20); },
       "读不了分词表：分词表文件太大（100.0 MB，最多 64 MB）"},
      {"no model file", [](ResourceDir& d) { std::filesystem::remove(d.model()); }, "对齐模型打不开：没有文件 /"},
      {"damaged model file", [](ResourceDir& d) { std::ofstream(d.model()) << "not a model"; },
       "对齐模型打不开：模型文件不是有效的 ONNX 模型（Protobuf parsing failed.）"},
  };
  for (const Case& c : cases) {
    ResourceDir broken;
    broken.with_tokenizer().with_model();
    c.damage(broken);
    auto result = embed_blocking(at(broken), {{"一"}});
    ASSERT_FALSE(result.ok()) << c.what;
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(result.error().rfind(c.expected_start, 0), 0u) << c.what << ": " << result.error();
    EXPECT_EQ(result.error().find('\n'), std::string::npos) << c.what << ": one line";
    // The empty slot matters to the next case too: a model left there would be used in place of
    // the next damaged directory.
    EXPECT_EQ(release_blocking(), nullptr) << c.what << ": a failed load leaves the slot empty";
  }
  // The resource directory's own failure passes through unchanged, and nothing is kept.
  auto none = embed_blocking([]() -> Result<std::filesystem::path> { return Error{"找不到应用的资源目录"}; }, {{"一"}});
  EXPECT_EQ(none.ok() ? "" : none.error(), "找不到应用的资源目录");
  // A missing file found again on the next call.
  ResourceDir later;
  // First only the tokenizer is there, so the call fails; once the model is added the same
  // directory works, which shows that a failure isn't remembered. TearDown releases the model this
  // loads.
  later.with_tokenizer();
  EXPECT_FALSE(embed_blocking(at(later), {{"一"}}).ok());
  later.with_model();
  EXPECT_TRUE(embed_blocking(at(later), {{"一"}}).ok());
}

TEST_F(EmbedService, AModelOfTheWrongOutputIsAnErrorAndStaysLoaded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"flat.onnx", "模型的第一个输出应是 [2, 17, H]，实际是 [2, 32]"},
      {"int_output.onnx", "模型的第一个输出不是 32 位浮点数（元素类型 7）"},
      {"nan.onnx", "模型的输出含有无效的数值（NaN 或无穷大）"},
      // ONNX Runtime's message names its source file and function: only its words are kept.
      {"run_error.onnx",
       "模型运行出错（Non-zero status code returned while running Reshape node. Name:'' Status Message: "
       "input_shape_size == requested_shape_size was false. The input tensor cannot be reshaped to the requested "
       "shape. Input shape:{2,17}, requested shape:{7}）"},
  };
  // The text is sent twice to make a batch of two rows, which is where the 2 in the expected
  // shapes comes from; the 17 is the token length of this text.
  const std::string text = ref["texts"][0]["text"];
  for (const auto& [model, expected] : cases) {
    (void)release_blocking();
    // The slot must be empty before the file is swapped, or the previous case's model would answer
    // instead.
    dir.with_model(model);
    auto result = embed_blocking(at(dir), {{text, text}});
    EXPECT_EQ(result.ok() ? "ok" : result.error(), expected) << model;
    EXPECT_NE(release_blocking(), nullptr) << model << ": a failure after loading keeps the model";
  }
}

// The cases fix what is dropped and what stays. A "Load model from … failed:" prefix goes, as does
// a source path with its line number and function signature, even in mid-message. A node name such
// as '/embeddings/Gather' stays although it looks like a path, and so does "1:2 in a/b". Leading
// blank lines are skipped and later lines are cut.
TEST(LibraryWords, TheFirstLineWithoutSourcePlaces) {
  const std::pair<std::string, std::string> cases[] = {
      {"Protobuf parsing failed.", "Protobuf parsing failed."},
      {"Load model from /home/u/align/onnx/model_quantized.onnx failed:Protobuf parsing failed.",
       "Protobuf parsing failed."},
      {"Non-zero status code returned while running Gather node. Name:'/embeddings/Gather' Status Message: "
       "/onnxruntime_src/onnxruntime/core/providers/cpu/tensor/gather.cc:154 onnxruntime::Status "
       "onnxruntime::GatherCopyData(const onnxruntime::Tensor*, int64_t) indices element out of data bounds, "
       "idx=1500 must be within the inclusive range [-1500,1499]",
       "Non-zero status code returned while running Gather node. Name:'/embeddings/Gather' Status Message: "
       "indices element out of data bounds, idx=1500 must be within the inclusive range [-1500,1499]"},
      {"/onnxruntime_src/include/onnxruntime/core/framework/op_kernel_context.h:42 const T* "
       "onnxruntime::OpKernelContext::Input(int) const [with T = onnxruntime::Tensor] Missing Input: mask\n"
       "Stacktrace:\n#0 onnxruntime::OpKernelContext::Input\n",
       "Missing Input: mask"},
      {"\nsecond line first\nthird", "second line first"},
      {"ratio 1:2 in a/b", "ratio 1:2 in a/b"},
  };
  for (const auto& [message, words] : cases) EXPECT_EQ(library_words(message), words) << message;
}

// Pooling on hand-made outputs: [rows, length, H] floats with a mask.
Result<std::vector<float>> pool(std::vector<float> values, std::vector<std::int64_t> shape, EncodedBatch batch) {
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
  // The tensor is a view over the buffer of `values`, not a copy, so `values` has to outlive
  // `output`. Taking it by value also gives the writable pointer that CreateTensor needs.
  Ort::Value output = Ort::Value::CreateTensor<float>(memory, values.data(), values.size(), shape.data(), shape.size());
  std::vector<float> out;
  auto pooled = pool_unit_vectors(output, batch, out);
  if (!pooled) return Error{pooled.error()};
  return out;
}

TEST(Pooling, SumsRealTokensOnlyAndKeepsEmptyRowsFinite) {
  const float nan = std::nanf("");
  // Row 0: tokens (3, 0) and (0, 4) and a padded (100, 100). Row 1: no real token at all.
  EncodedBatch batch{2, 3, {0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}};
  // Row 0 sums to (3, 4), whose length is 5, giving (0.6, 0.8); the padded (100, 100) would pull
  // it far off. Row 1 has nothing to sum and must come out as zeros, not as the NaN of 0 / 0.
  auto out = pool({3, 0, 0, 4, 100, 100, /**/ 7, 7, 7, 7, 7, 7}, {2, 3, 2}, batch);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value(), (std::vector<float>{0.6f, 0.8f, 0.0f, 0.0f}));

  // Only the real tokens' values count: a NaN at a padded position changes nothing.
  auto padded_nan = pool({3, 4, nan, nan}, {1, 2, 2}, EncodedBatch{1, 2, {0, 0}, {1, 0}});
  ASSERT_TRUE(padded_nan.ok()) << padded_nan.error();
  EXPECT_EQ(padded_nan.value(), (std::vector<float>{0.6f, 0.8f}));
}

TEST(Pooling, ANaNOrAnInfinityAmongTheRealTokensFailsTheCall) {
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  struct Case {
    const char* what;
    std::vector<float> values;  // two rows of two tokens of width 2, all real
  };
  // The bad value sits in either row, and one is enough to fail the whole call. The last two cases
  // need a check beyond looking for NaN in the input: inf + -inf only becomes NaN in the sum, and
  // two finite maxima overflow a float when added.
  const Case cases[] = {
      {"NaN", {1, 2, 3, 4, /**/ 1, nan, 0, 0}},
      {"infinity", {inf, 0, 0, 0, /**/ 1, 1, 1, 1}},
      {"minus infinity", {1, 1, 1, 1, /**/ 0, 0, 0, -inf}},
      {"infinities that cancel to NaN", {inf, 0, -inf, 0, /**/ 1, 1, 1, 1}},
      {"a sum that overflows", {big, 0, big, 0, /**/ 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    auto out = pool(c.values, {2, 2, 2}, EncodedBatch{2, 2, {0, 0, 0, 0}, {1, 1, 1, 1}});
    EXPECT_EQ(out.ok() ? "ok" : out.error(), "模型的输出含有无效的数值（NaN 或无穷大）") << c.what;
  }
}

TEST(Pooling, RefusesOutputsOfTheWrongShapeBeforeReadingThem) {
  EncodedBatch batch{2, 3, std::vector<std::int64_t>(6, 0), std::vector<std::int64_t>(6, 1)};
  struct Case {
    std::vector<std::int64_t> shape;
    std::string expected;
  };
  // Each shape breaks one thing: no dimensions, a missing dimension, the row count, the token
  // length, and a width of zero.
  const std::vector<Case> cases = {
      {{}, "模型的输出是空的"},
      {{2, 4}, "模型的第一个输出应是 [2, 3, H]，实际是 [2, 4]"},
      {{1, 3, 4}, "模型的第一个输出应是 [2, 3, H]，实际是 [1, 3, 4]"},
      {{2, 2, 4}, "模型的第一个输出应是 [2, 3, H]，实际是 [2, 2, 4]"},
      {{2, 3, 0}, "模型的输出是空的"},
  };
  for (const auto& [shape, expected] : cases) {
    // Starting at 1 gives the shape without dimensions one element, as a scalar has; {2, 3, 0}
    // gives none.
    std::size_t count = 1;
    for (auto d : shape) count *= static_cast<std::size_t>(d);
    auto out = pool(std::vector<float>(count, 1.0f), shape, batch);
    EXPECT_EQ(out.ok() ? "ok" : out.error(), expected);
  }
}

TEST(ThreadCount, HalfTheAvailableProcessorsAtLeastTwoAndFourWhenUnknown) {
  // Zero counts as unknown and gives 4. Otherwise the half is rounded down and then raised to at
  // least 2: 3 gives 1 and so 2, while 7 gives 3.
  const std::vector<std::pair<std::optional<int>, int>> cases = {
      {std::nullopt, 4}, {0, 4}, {1, 2}, {2, 2}, {3, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {9, 4}, {64, 32}};
  for (const auto& [available, expected] : cases) {
    EXPECT_EQ(intra_op_threads(available), expected) << (available ? std::to_string(*available) : "unknown");
  }
  // The count is the process's affinity, not the machine's processors.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  cpu_set_t saved;
  // The mask is saved first because the pinning changes the test's own thread, and threads started
  // from it later would inherit it.
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::optional<int> pinned = available_processors();
  // Restored before the check, so the thread is unpinned whatever the outcome.
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(pinned, 1);
}

}  // namespace
}  // namespace kq::align
