// The tokenizer.json reader on small hand-written definitions: Unigram segmentation, Metaspace
// forms, added tokens, Replace, post-processors, cutting and padding, and what it refuses.
#include "align/tokenizer/tokenizer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace kq::align {
namespace {

using Json = nlohmann::json;
using Ids = std::vector<std::int64_t>;

// A piece's position is its id and the number is its score. Scores of a segmentation add up and
// the highest sum wins, so changing one score can move the expected ids of several tests.
const Json kVocab = Json::array({
    {"<s>", 0.0}, {"<pad>", 0.0}, {"</s>", 0.0}, {"<unk>", 0.0},  // 0-3
    {"▁", -2.0}, {"▁a", -1.0}, {"b", -3.0}, {"▁ab", -3.5},       // 4-7
    {"a", -2.0}, {"▁abc", -10.0}, {"c", -2.0}, {"▁c", -2.5},      // 8-11
    {"x", -4.0}, {"a▁c", -0.5},                                    // 12-13
});

// "normalized" is the opposite of "special": special tokens are looked for in the raw text, the
// others in the normalised text.
Json added(const std::string& content, int id, bool lstrip = false, bool special = true) {
  return {{"id", id}, {"content", content}, {"single_word", false}, {"lstrip", lstrip}, {"rstrip", false},
          {"normalized", !special}, {"special", special}};
}

// The older form has only a yes or no for the leading ▁; the newer one below names a scheme and
// can also turn splitting off.
Json metaspace_old(bool prefix) {
  return {{"type", "Metaspace"}, {"replacement", "▁"}, {"add_prefix_space", prefix}, {"str_rep", "▁"}};
}
Json metaspace_new(const std::string& scheme, bool split = true) {
  return {{"type", "Metaspace"}, {"replacement", "▁"}, {"prepend_scheme", scheme}, {"split", split}};
}

// Puts <s> (0) before the text and </s> (2) after it. The pieces of "single" name their tokens,
// and the ids come from the "special_tokens" table, so a name missing there cannot be resolved.
Json template_single() {
  return {{"type", "TemplateProcessing"},
          {"single", Json::array({{{"SpecialToken", {{"id", "<s>"}, {"type_id", 0}}}},
                                  {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                  {{"SpecialToken", {{"id", "</s>"}, {"type_id", 0}}}}})},
          {"pair", nullptr},
          {"special_tokens", {{"<s>", {{"id", "<s>"}, {"ids", {0}}, {"tokens", {"<s>"}}}},
                              {"</s>", {{"id", "</s>"}, {"ids", {2}}, {"tokens", {"</s>"}}}}}}};
}

Json definition() {
  return {{"version", "1.0"},
          {"truncation", nullptr},
          {"padding", {{"strategy", "BatchLongest"}, {"pad_id", 99}}},
          {"added_tokens", Json::array({added("<s>", 0), added("<pad>", 1), added("</s>", 2), added("<unk>", 3),
                                        added("<mask>", 14, /*lstrip*/ true)})},
          {"normalizer", nullptr},
          {"pre_tokenizer", metaspace_old(true)},
          {"post_processor", template_single()},
          {"decoder", {{"type", "Metaspace"}}},
          {"model", {{"type", "Unigram"}, {"unk_id", 3}, {"vocab", kVocab}}}};
}

// Throws because ASSERT macros need a function returning void; GoogleTest reports the exception as
// a failure with the parser's message.
Tokenizer make(const Json& json) {
  auto t = Tokenizer::parse(json.dump());
  if (!t) throw std::runtime_error(t.error());
  return std::move(t.value());
}

Ids encode(const Json& json, const std::string& text) {
  auto ids = make(json).encode(text);
  if (!ids) throw std::runtime_error(ids.error());
  return ids.value();
}

TEST(Tokenizer, UnigramTakesTheBestScoringSegmentationAndFusesUnknownRuns) {
  const Json d = definition();
  EXPECT_EQ(encode(d, "abc"), (Ids{0, 7, 10, 2})) << "▁ab+c (-5.5) beats ▁a+b+c (-6) and ▁abc (-10)";
  EXPECT_EQ(encode(d, "a中文b"), (Ids{0, 5, 3, 6, 2})) << "two unknown characters, one <unk>";
  EXPECT_EQ(encode(d, ""), (Ids{0, 2})) << "an empty text is only the special tokens";

  // A missing unk_id is no error in itself: "ab" is fully covered, and ▁ab (-3.5) beats ▁a+b (-4).
  // Only a text with an uncovered character fails, and it does so in encode, not in parse.
  Json no_unk = definition();
  no_unk["model"]["unk_id"] = nullptr;
  EXPECT_EQ(encode(no_unk, "ab"), (Ids{0, 7, 2}));
  auto failed = make(no_unk).encode("中");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "分词表没有 unk_id，却遇到了词表里没有的字符");
}

TEST(Tokenizer, MetaspaceInItsOlderAndNewerForms) {
  struct Case {
    const char* what;
    Json pre;
    std::string text;
    Ids ids;
  };
  // With a prefix "a c" becomes ▁a and ▁c (5, 11); without one the first piece is the bare a (8).
  // Unsplit, the whole ▁a▁c is segmented at once, and ▁ + a▁c (-2.5) beats ▁a + ▁c (-3.5), which
  // gives 4, 13. An added token cuts the text in two: "always" prefixes both parts, "first" only
  // the one at the start of the text.
  const std::vector<Case> cases = {
      {"add_prefix_space", metaspace_old(true), "a c", {0, 5, 11, 2}},
      {"no prefix space", metaspace_old(false), "a c", {0, 8, 11, 2}},
      {"prepend always", metaspace_new("always"), "a c", {0, 5, 11, 2}},
      {"prepend never", metaspace_new("never"), "a c", {0, 8, 11, 2}},
      {"always, after an added token", metaspace_new("always"), "a</s>a", {0, 5, 2, 5, 2}},
      {"first, only at the start", metaspace_new("first"), "a</s>a", {0, 5, 2, 8, 2}},
      {"no split: a piece across the space", metaspace_new("always", false), "a c", {0, 4, 13, 2}},
      {"inside a Sequence", {{"type", "Sequence"}, {"pretokenizers", {metaspace_new("always")}}}, "a c", {0, 5, 11, 2}},
      {"no pre-tokenizer", nullptr, "a", {0, 8, 2}},
  };
  for (const Case& c : cases) {
    Json d = definition();
    d["pre_tokenizer"] = c.pre;
    EXPECT_EQ(encode(d, c.text), c.ids) << c.what;
  }
}

TEST(Tokenizer, AddedTokensAreSplitOutBeforeNormalising) {
  Json d = definition();
  EXPECT_EQ(encode(d, "a <mask>"), (Ids{0, 5, 14, 2})) << "lstrip takes the space before <mask>";
  // The first 2 is the </s> found in the text, the second the one the template appends.
  EXPECT_EQ(encode(d, "a</s>"), (Ids{0, 5, 2, 2}));
  d["added_tokens"][4]["lstrip"] = false;
  EXPECT_EQ(encode(d, "a <mask>"), (Ids{0, 5, 4, 14, 2})) << "without lstrip the space is a ▁ of its own";

  // The normaliser never sees a special token's text (it would turn "<s>" into "x"); a normalised
  // added token is matched on the normalised text.
  Json n = definition();
  // Both replacements run in order on the text between special tokens, so "<s>a" keeps its <s> as
  // id 0 after the template's own 0.
  n["normalizer"] = {{"type", "Sequence"},
                     {"normalizers", {{{"type", "Replace"}, {"pattern", {{"String", "<s>"}}}, {"content", "x"}},
                                      {{"type", "Replace"}, {"pattern", {{"String", "B"}}}, {"content", "b"}}}}};
  // "aBB" is normalised to "abb" before "bb" is looked for, which gives 15. Matched on the raw
  // text it would be missed, and ▁ab + b (7, 6) would come out instead.
  n["added_tokens"].push_back(added("bb", 15, false, /*special*/ false));
  EXPECT_EQ(encode(n, "<s>a"), (Ids{0, 0, 5, 2}));
  EXPECT_EQ(encode(n, "aBB"), (Ids{0, 5, 15, 2}));
}

TEST(Tokenizer, ReplaceTakesTextsAndCountedCharacters) {
  // Each row holds pattern, replacement, text and ids. Matches are taken from the left without
  // overlap: "cc" or c{2} turns "accc" into "axc", so one c (10) is left over, while c+ takes the
  // whole run and gives "ax". Reading "cc+" as c+ would show in "acac", which would become "axax".
  // The escaped dot stands for a literal dot.
  const std::vector<std::tuple<Json, std::string, std::string, Ids>> cases = {
      {{{"Regex", " {2,}"}}, " ", "a    c", {0, 5, 11, 2}},
      {{{"Regex", "c+"}}, "x", "accc", {0, 5, 12, 2}},
      {{{"Regex", "\\."}}, "x", "a.", {0, 5, 12, 2}},
      {{{"String", "cc"}}, "x", "accc", {0, 5, 12, 10, 2}},
      {{{"Regex", "cc+"}}, "x", "acac", {0, 5, 10, 8, 10, 2}},  // "cc+" is c{2,}: single c's stay
      {{{"Regex", "c{2}"}}, "x", "accc", {0, 5, 12, 10, 2}},
  };
  for (const auto& [pattern, content, text, ids] : cases) {
    Json d = definition();
    d["normalizer"] = {{"type", "Replace"}, {"pattern", pattern}, {"content", content}};
    EXPECT_EQ(encode(d, text), ids) << pattern.dump();
  }
}

TEST(Tokenizer, PostProcessorsDecideTheSpecialTokens) {
  // RobertaProcessing gives its tokens as [text, id] pairs instead of a table; cls goes in front
  // and sep at the end, so the ids equal the template's.
  Json roberta = definition();
  roberta["post_processor"] = {{"type", "RobertaProcessing"}, {"sep", {"</s>", 2}}, {"cls", {"<s>", 0}},
                               {"trim_offsets", true}, {"add_prefix_space", true}};
  EXPECT_EQ(encode(roberta, "abc"), (Ids{0, 7, 10, 2}));
  Json none = definition();
  none["post_processor"] = nullptr;
  EXPECT_EQ(encode(none, "abc"), (Ids{7, 10}));
  // The order of the pieces alone decides the output: nothing follows the sequence here, so no
  // token is appended. These pieces also leave out type_id.
  Json two_in_front = definition();
  two_in_front["post_processor"]["single"] = Json::array(
      {{{"SpecialToken", {{"id", "</s>"}}}}, {{"SpecialToken", {{"id", "<s>"}}}}, {{"Sequence", {{"id", "A"}}}}});
  EXPECT_EQ(encode(two_in_front, "abc"), (Ids{2, 0, 7, 10}));
}

TEST(Tokenizer, BatchesAreCutAt128TokensAndPaddedOnTheRight) {
  std::string long_text;
  // Gives 200 ▁a pieces and a ▁ for the trailing space, well over the limit. The cut is made on
  // the text's pieces, before the special tokens take their two places, so the row still ends in
  // </s>.
  for (int i = 0; i < 200; ++i) long_text += "a ";
  const std::vector<std::string> texts{"abc", long_text, ""};
  auto batch = make(definition()).encode_batch(texts);
  ASSERT_TRUE(batch.ok()) << batch.error();
  const EncodedBatch& b = batch.value();
  ASSERT_EQ(b.rows, 3u);
  ASSERT_EQ(b.length, 128u);
  // The batch is one flat array, row after row; row i starts at i * 128, which holds only because
  // the length was asserted above.
  const auto row = [&](const std::vector<std::int64_t>& v, std::size_t i) {
    return Ids(v.begin() + static_cast<std::ptrdiff_t>(i * 128), v.begin() + static_cast<std::ptrdiff_t>(i * 128 + 128));
  };
  // Starts as all padding (id 1, from <pad>) and then gets the four real tokens at the left.
  Ids first(128, 1);  // the file's own padding (pad_id 99) is replaced
  first[0] = 0, first[1] = 7, first[2] = 10, first[3] = 2;
  EXPECT_EQ(row(b.ids, 0), first);
  Ids cut(128, 5);
  cut.front() = 0, cut.back() = 2;
  EXPECT_EQ(row(b.ids, 1), cut) << "126 words and both special tokens";
  // The mask is 1 on real tokens, special ones included, and 0 on padding; "abc" has four.
  Ids mask0(128, 0);
  std::fill_n(mask0.begin(), 4, 1);
  EXPECT_EQ(row(b.attention_mask, 0), mask0);
  EXPECT_EQ(row(b.attention_mask, 1), Ids(128, 1));
  // Row 2 starts at 2 * 128 = 256; the empty text still has its two special tokens.
  EXPECT_EQ(Ids(b.ids.begin() + 256, b.ids.begin() + 258), (Ids{0, 2}));

  auto short_batch = make(definition()).encode_batch(std::vector<std::string>{"a", "abc"});
  ASSERT_TRUE(short_batch.ok());
  EXPECT_EQ(short_batch.value().length, 4u) << "padded to the longest of the batch, not to 128";
}

TEST(Tokenizer, ThePadIdIsThatOfPadOrOne) {
  Json only_vocab = definition();
  only_vocab["added_tokens"] = Json::array();
  only_vocab["model"]["vocab"][1][0] = "<p>";
  only_vocab["model"]["vocab"][12][0] = "<pad>";
  Json added_only = definition();
  added_only["added_tokens"][1]["id"] = 40;
  added_only["model"]["vocab"][1][0] = "<p>";
  Json neither = only_vocab;
  neither["model"]["vocab"][12][0] = "x";
  EXPECT_EQ(make(definition()).pad_id(), 1);
  EXPECT_EQ(make(only_vocab).pad_id(), 12);
  // As the library does, an added token outside the vocabulary takes the next id after it, not
  // the id the file gives.
  EXPECT_EQ(make(added_only).pad_id(), 14);
  EXPECT_EQ(make(neither).pad_id(), 1);
}

// A file over the cap is refused from its size alone (a sparse file: nothing is written or read).
TEST(Tokenizer, LoadRefusesFilesOver64MegabytesBeforeReadingThem) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kq-tok-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path big = dir / "tokenizer.json", fits = dir / "fits.json";
  std::ofstream(fits) << definition().dump();
  std::filesystem::copy_file(fits, big);
  std::filesystem::resize_file(big, (64u << 20) + 1);
  auto refused = Tokenizer::load(big);
  EXPECT_EQ(refused.ok() ? "ok" : refused.error(), "分词表文件太大（64.0 MB，最多 64 MB）");
  std::filesystem::resize_file(big, 200u << 20);
  refused = Tokenizer::load(big);
  EXPECT_EQ(refused.ok() ? "ok" : refused.error(), "分词表文件太大（200.0 MB，最多 64 MB）");
  auto loaded = Tokenizer::load(fits);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value().encode("abc").value(), (Ids{0, 7, 10, 2}));
  auto missing = Tokenizer::load(dir / "none.json");
  EXPECT_EQ(missing.ok() ? "ok" : missing.error(), "没有文件 " + (dir / "none.json").string());
  std::filesystem::remove_all(dir);
}

TEST(Tokenizer, RefusesWhatItDoesNotUnderstandByName) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"WordLevel", [](Json& d) { d["model"] = {{"type", "WordLevel"}, {"vocab", Json::object()}}; },
       "不支持的 model 类型 “WordLevel”（只读 WordPiece、BPE 和 Unigram）"},
      {"BPE merge outside the vocabulary",
       [](Json& d) { d["model"] = {{"type", "BPE"}, {"vocab", {{"a", 0}, {"b", 1}}}, {"merges", {"a b"}}}; },
       "BPE 的合并规则里有词表外的词 “ab”"},
      {"BPE merge of three", [](Json& d) { d["model"] = {{"type", "BPE"}, {"vocab", {{"a", 0}}}, {"merges", {"a a a"}}}; },
       "model.merges 的第 1 项应是用一个空格隔开的两个词"},
      {"WordPiece vocabulary as a list", [](Json& d) { d["model"] = {{"type", "WordPiece"}, {"vocab", Json::array()}}; },
       "model.vocab 应是对象（词 → id）"},
      {"empty vocabulary", [](Json& d) { d["model"]["vocab"] = Json::array(); }, "model.vocab 应是非空数组"},
      {"bad vocabulary entry", [](Json& d) { d["model"]["vocab"][0] = "x"; }, "model.vocab 的每一项应是 [文字, 分数]"},
      {"unk_id out of range", [](Json& d) { d["model"]["unk_id"] = 500; }, "model.unk_id 超出了词表"},
      {"byte-level normaliser", [](Json& d) { d["normalizer"] = {{"type", "ByteLevel"}}; }, "不支持的 normalizer 类型 “ByteLevel”"},
      {"nested Nmt",
       [](Json& d) { d["normalizer"] = {{"type", "Sequence"}, {"normalizers", {{{"type", "Nmt"}}}}}; },
       "不支持的 normalizer 类型 “Nmt”"},
      {"broken regex", [](Json& d) { d["normalizer"] = {{"type", "Replace"}, {"pattern", {{"Regex", "(a"}}}, {"content", " "}}; },
       "不支持 Replace 的正则表达式 “(a”（U_REGEX_MISMATCHED_PAREN）"},
      {"sequences nested too deep",
       [](Json& d) {
         Json n = {{"type", "Replace"}, {"pattern", {{"String", "a"}}}, {"content", "b"}};
         for (int i = 0; i < 12; ++i) n = {{"type", "Sequence"}, {"normalizers", {n}}};
         d["normalizer"] = n;
       },
       "normalizer 的 Sequence 嵌套太深"},
      {"UnicodeScripts", [](Json& d) { d["pre_tokenizer"] = {{"type", "UnicodeScripts"}}; }, "不支持的 pre_tokenizer 类型 “UnicodeScripts”"},
      {"CharDelimiterSplit in a Sequence",
       [](Json& d) { d["pre_tokenizer"] = {{"type", "Sequence"}, {"pretokenizers", {{{"type", "CharDelimiterSplit"}}}}}; },
       "不支持的 pre_tokenizer 类型 “CharDelimiterSplit”"},
      {"Split behaviour",
       [](Json& d) { d["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"String", " "}}}, {"behavior", "Sometimes"}}; },
       "不支持的 Split.behavior “Sometimes”"},
      {"prepend scheme", [](Json& d) { d["pre_tokenizer"] = metaspace_new("sometimes"); }, "不支持的 Metaspace.prepend_scheme “sometimes”"},
      {"BertProcessing without cls", [](Json& d) { d["post_processor"] = {{"type", "BertProcessing"}, {"sep", {"</s>", 2}}}; },
       "BertProcessing 缺少 cls"},
      {"RoBERTa processing", [](Json& d) { d["post_processor"] = {{"type", "RobertaProcessing"}, {"cls", {"<s>", 0}}}; },
       "RobertaProcessing 缺少 sep"},
      {"Precompiled", [](Json& d) { d["post_processor"] = {{"type", "Precompiled"}}; }, "不支持的 post_processor 类型 “Precompiled”"},
      {"undefined special token",
       [](Json& d) { d["post_processor"]["single"][0]["SpecialToken"]["id"] = "[CLS]"; },
       "TemplateProcessing 的特殊词 “[CLS]” 没有定义"},
      {"no model", [](Json& d) { d.erase("model"); }, "tokenizer.json 缺少 model"},
      {"not an object", [](Json& d) { d = Json::array(); }, "顶层应是对象"},
  };
  for (const Case& c : cases) {
    Json d = definition();
    c.change(d);
    auto t = Tokenizer::parse(d.dump());
    EXPECT_EQ(t.ok() ? "ok" : t.error(), c.error) << c.what;
  }
  auto not_json = Tokenizer::parse("{\"model\": [");
  ASSERT_FALSE(not_json.ok());
  EXPECT_EQ(not_json.error().rfind("不是有效的 JSON（", 0), 0u) << not_json.error();
  auto bad_utf8 = make(definition()).encode("a\xC3");
  EXPECT_EQ(bad_utf8.ok() ? "ok" : bad_utf8.error(), "文字不是有效的 UTF-8");
}

}  // namespace
}  // namespace kq::align
