// The tokenizer against the tokenizer library itself (its Rust build, run in Node) on multilingual
// samples: for tokenizers of every kind that the library trained at test time (WordPiece, BPE,
// byte-level BPE, Unigram, each with its own normalisers, pre-tokenizers and post-processor), the
// generated SentencePiece tokenizer in both of its forms, and a real tokenizer.json when one is in
// the source tree's resource folder; and the generated SentencePiece character map.
#include "align/tokenizer/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "align/tokenizer/charsmap.h"
#include "tests/align/align_fixtures.h"

namespace kq::align {
namespace {

namespace fs = std::filesystem;
using testing::fixture;
using testing::read_text;

const fs::path kSample = fs::path(KQ_TEST_FIXTURES) / "align/sample.txt";
// Added tokens among spaces, literal special tokens, runs and ends of white space, compatibility
// characters.
const fs::path kEdgeCases = fs::path(KQ_TEST_FIXTURES) / "align/edge-cases.txt";
// CJK, full- and half-width forms, combining marks, Hangul in both forms, emoji with modifiers and
// joiners, zero-width and no-break spaces, runs of spaces, very long words, controls, specials.
const fs::path kOracleSample = fs::path(KQ_TEST_FIXTURES) / "align/oracle-sample.txt";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.push_back(text.substr(begin, end - begin));
  }
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

std::vector<std::string> oracle_ids(const fs::path& tokenizer, const fs::path& lines) {
  const std::string command = "node '" + std::string(KQ_ALIGN_TEST_DIR) + "/oracle_ids.mjs' '" KQ_WEB_DIR "' '" +
                              tokenizer.string() + "' '" + lines.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buf[65536];
  for (std::size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  return lines_of(out);
}

void expect_same_as_oracle(const fs::path& tokenizer_file, const fs::path& lines_file = kSample) {
  SCOPED_TRACE(tokenizer_file.filename().string() + " on " + lines_file.filename().string());
  auto tokenizer = Tokenizer::load(tokenizer_file);
  ASSERT_TRUE(tokenizer.ok()) << tokenizer.error();
  const std::vector<std::string> lines = lines_of(read_text(lines_file));
  if (lines_file == kSample) {
    ASSERT_EQ(lines.size(), 200u);
  }
  const std::vector<std::string> expected = oracle_ids(tokenizer_file, lines_file);
  ASSERT_EQ(expected.size(), lines.size()) << "the oracle did not answer every line";
  int differing = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto ids = tokenizer.value().encode(lines[i]);
    ASSERT_TRUE(ids.ok()) << ids.error();
    const std::string ours = nlohmann::json(ids.value()).dump();
    if (ours != expected[i]) {
      ++differing;
      ADD_FAILURE() << "line " << i + 1 << ": " << lines[i] << "\n  ours:   " << ours << "\n  oracle: " << expected[i];
    }
  }
  EXPECT_EQ(differing, 0);
}

TEST(TokenizerOracle, TinyTokenizerOlderForms) {
  expect_same_as_oracle(fixture("tokenizer.json"));
  expect_same_as_oracle(fixture("tokenizer.json"), kOracleSample);
}
TEST(TokenizerOracle, TinyTokenizerNewerForms) {
  expect_same_as_oracle(fixture("tokenizer_new.json"));
  expect_same_as_oracle(fixture("tokenizer_new.json"), kOracleSample);
}
TEST(TokenizerOracle, EdgeCases) {
  expect_same_as_oracle(fixture("tokenizer.json"), kEdgeCases);
  expect_same_as_oracle(fixture("tokenizer.json"), fs::path(KQ_ALIGN_TOKENIZERS) / "random-lines.txt");
  expect_same_as_oracle(fixture("tokenizer.json"), fs::path(KQ_ALIGN_TOKENIZERS) / "random-code-points.txt");
}

// One test per trained tokenizer, named by its file (list.txt also says what each exercises).
class TrainedTokenizer : public ::testing::TestWithParam<std::string> {};

TEST_P(TrainedTokenizer, GivesTheLibrarysIds) {
  const fs::path file = fs::path(KQ_ALIGN_TOKENIZERS) / GetParam();
  const fs::path generated = KQ_ALIGN_TOKENIZERS;
  for (const fs::path& lines : {kSample, kOracleSample, kEdgeCases, generated / "random-lines.txt",
                                generated / "random-code-points.txt"}) {
    expect_same_as_oracle(file, lines);
  }
}

const std::vector<std::string> kTrained = {
    "wordpiece-bert.json", "wordpiece-cased.json", "wordpiece-pieces.json", "wordpiece-nfkc.json",
    "bpe-roberta.json", "bpe-gpt2.json", "bpe-split.json", "bpe-llama.json", "bpe-prefix.json", "bpe-suffix.json",
    "unigram-bytes.json", "unigram-nfkc.json", "unigram-first.json",
    "split-Removed-text.json", "split-Removed-text-inverted.json", "split-Removed-regex.json", "split-Removed-regex-inverted.json",
    "split-Isolated-text.json", "split-Isolated-text-inverted.json", "split-Isolated-regex.json", "split-Isolated-regex-inverted.json",
    "split-MergedWithPrevious-text.json", "split-MergedWithPrevious-text-inverted.json",
    "split-MergedWithPrevious-regex.json", "split-MergedWithPrevious-regex-inverted.json",
    "split-MergedWithNext-text.json", "split-MergedWithNext-text-inverted.json",
    "split-MergedWithNext-regex.json", "split-MergedWithNext-regex-inverted.json",
    "split-Contiguous-text.json", "split-Contiguous-text-inverted.json", "split-Contiguous-regex.json", "split-Contiguous-regex-inverted.json",
};

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.size() - 5);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, TrainedTokenizer, ::testing::ValuesIn(kTrained), test_name);

TEST(TokenizerOracle, EveryTrainedTokenizerIsTested) {
  std::vector<std::string> listed;
  for (const std::string& line : lines_of(read_text(fs::path(KQ_ALIGN_TOKENIZERS) / "list.txt"))) {
    listed.push_back(line.substr(0, line.find('\t')));
  }
  std::vector<std::string> tested = kTrained;
  std::sort(listed.begin(), listed.end());
  std::sort(tested.begin(), tested.end());
  EXPECT_EQ(listed, tested);
}

// The source tree's model folder, and the one of KQ_RESOURCE_DIR when that is set.
TEST(TokenizerOracle, RealTokenizerWhenPresent) {
  std::vector<fs::path> found;
  for (const char* dir : std::initializer_list<const char*>{KQ_SOURCE_RESOURCES, std::getenv("KQ_RESOURCE_DIR")}) {
    if (dir && *dir && fs::exists(fs::path(dir) / "align/tokenizer.json")) found.push_back(fs::path(dir) / "align/tokenizer.json");
  }
  if (found.empty()) GTEST_SKIP() << "no real tokenizer.json in " << KQ_SOURCE_RESOURCES << "/align or KQ_RESOURCE_DIR";
  for (const fs::path& real : found) {
    SCOPED_TRACE(real.string());
    expect_same_as_oracle(real);
  }
}

TEST(Charsmap, TheGeneratedMapNormalisesLikeSentencePiece) {
  const auto json = nlohmann::json::parse(read_text(fixture("tokenizer.json")));
  auto map = Charsmap::from_base64(json["normalizer"]["normalizers"][0]["precompiled_charsmap"].get<std::string>());
  ASSERT_TRUE(map.ok()) << map.error();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ＡＢＣ１２３", "ABC123"},                // full-width forms
      // Per grapheme cluster: a cluster of 6 bytes or more goes character by character, so a
      // half-width kana keeps its sound mark apart; a shorter one takes its first rule whole.
      {"ｶﾞｷﾞ", "カ\xE3\x82\x99キ\xE3\x82\x99"},
      {"a\tb", "a b"},
      {"e\xCC\x81", "\xC3\xA9"},              // e + combining acute -> é
      {"普通の文字 plain", "普通の文字 plain"},  // untouched
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(map.value().normalize(in), out) << in;
}

TEST(Charsmap, DamagedMapsAreRefusedOrStopSafely) {
  EXPECT_FALSE(Charsmap::from_base64("not base64!").ok());
  EXPECT_FALSE(Charsmap::parse(std::string("\x10\x00\x00\x00", 4)).ok()) << "trie size past the end";
  // A trie whose offsets point far outside it: normalising stops the walk instead of reading past it.
  std::string bytes("\x08\x00\x00\x00", 4);
  bytes += std::string("\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x7F", 8);
  auto map = Charsmap::parse(bytes);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map.value().normalize("abc"), "abc");
}

}  // namespace
}  // namespace kq::align
