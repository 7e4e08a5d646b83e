// The reader of command arguments against nlohmann-json's own: the same values and the same
// refusals, except that lone surrogates read as U+FFFD and nesting is bounded while reading.
#include "shell/json_read.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using kq::Json;
using kq::shell::read_json;

// Runs read_json and nlohmann's parser over the same texts and compares the outcomes. library()
// turns the parser's exceptions into an empty optional, and expect_same() compares two accepted
// values. Tables cover accepted texts, refused texts, surrogates and nesting; the last test then
// generates documents, damages them and expects agreement. kDepth is far above the nesting of the
// compared texts, so the depth limit cannot cause a difference there.
constexpr std::size_t kDepth = 512;

// nlohmann's reading, or nullopt when it refuses the text (`lone_surrogate` tells when it refused
// it only for a lone surrogate).
std::optional<Json> library(const std::string& text, bool* lone_surrogate = nullptr) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    // The parser's exception is told apart only by its wording. If that wording changed, the flag
    // would stay false and the random test would report such texts as disagreements.
    if (lone_surrogate) *lone_surrogate = std::string(e.what()).find("surrogate U+") != std::string::npos;
    return std::nullopt;
  }
}

// Same value, and the same kind of number (unsigned, signed or double).
void expect_same(const Json& ours, const Json& theirs, const std::string& text) {
  EXPECT_EQ(ours, theirs) << text;
  // nlohmann's == lets 1 equal 1.0, but they dump as "1" and "1.0", so this check tells an integer
  // from a double. It also tells -0.0 from 0.0.
  EXPECT_EQ(ours.dump(), theirs.dump()) << text;
}

TEST(JsonRead, ReadsWhatTheLibraryReads) {
  // The long numbers sit on the edges of the integer types: 18446744073709551615 is the largest
  // unsigned 64-bit value, and one more has to become a double. 1e-400 underflows to zero and is
  // accepted, and of two equal keys the last one wins.
  const std::vector<std::string> texts = {
      "{}", "[]", " {\"texts\": [\"a\", \"b\"]} ", "{\"path\":\"/home/读者/书.epub\"}", "\"\"", "null", "true",
      "false", "0", "-0", "7", "-7", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "1.5", "-0.0", "1e3", "1E-3", "2.5e+10", "0.1", "4.9e-324", "1e-400", "\xEF\xBB\xBF{}",
      "123456789012345678901234567890", "{\"a\":1,\"a\":2}", "[1,[2,[3,{\"b\":null}]]]",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\u0041\\u00e9\\u4e2d\\ud83d\\ude00\"", "\"\\u0000\"",
      "\"春天来了 😀 ﾃｽﾄ\"", "{\"body\":\"" + std::string(100000, 'x') + "\\n" + std::string(100000, 'y') + "\"}",
      "\t\r\n[ 1 , 2 ]\n",
  };
  for (const std::string& text : texts) {
    auto ours = read_json(text, kDepth);
    auto theirs = library(text);
    // ASSERT, not EXPECT: the lines below read both results, which must not be empty.
    ASSERT_TRUE(theirs.has_value()) << text;
    ASSERT_TRUE(ours.ok()) << text << ": " << ours.error();
    expect_same(ours.value(), *theirs, text.substr(0, 80));
  }
}

TEST(JsonRead, RefusesWhatTheLibraryRefuses) {
  // 1e400 is refused because it overflows, unlike 1e-400 above. A byte order mark counts only at
  // the very start, so one after a blank is an error. The raw byte strings are cut short,
  // overlong, a surrogate or above U+10FFFF.
  const std::vector<std::string> texts = {
      "", " ", "{", "[", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "[1 2]", "01", "-", "1.", ".5", "1e", "+1",
      "[1]]", "{} {}", "nul", "truee", "\"abc", "\"a\x01b\"", "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"", "'a'",
      "\"\xC3\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xE2\x82\"", "NaN", "[Infinity]",
      "{\"a\":}", "[,1]", " \xEF\xBB\xBF{}", "1e400", "[-1e400]",
  };
  for (const std::string& text : texts) {
    auto ours = read_json(text, kDepth);
    EXPECT_FALSE(library(text).has_value()) << text;
    ASSERT_FALSE(ours.ok()) << text;
    EXPECT_TRUE(ours.error().starts_with("第 ")) << ours.error();
    EXPECT_EQ(ours.error().find('\n'), std::string::npos);
  }
  // Positions count from 1: "[", "1", "," and the blank come before the x.
  EXPECT_EQ(read_json("[1, x]", kDepth).error(), "第 5 个字节处不认识的值");
}

TEST(JsonRead, ALoneSurrogateReadsAsTheReplacementCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"a\\ud800b\"", "a\uFFFDb"},
      {"\"\\udc00\"", "\uFFFD"},
      {"\"\\ud800\"", "\uFFFD"},
      {"\"\\udbff\\udbff\\udfff\"", "\uFFFD\U0010FFFF"},
      {"\"\\ud800\\u0041\"", "\uFFFDA"},
      {"\"\\ude00\\ud83d\"", "\uFFFD\uFFFD"},
      {"\"\\\\ud800\"", "\\ud800"},  // an escaped backslash, then plain letters
  };
  for (const auto& [text, expected] : cases) {
    auto value = read_json(text, kDepth);
    ASSERT_TRUE(value.ok()) << text << ": " << value.error();
    EXPECT_EQ(value.value().get<std::string>(), expected) << text;
  }
}

TEST(JsonRead, NestingIsBoundedWhileReading) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(read_json(nested(512), 512).ok());
  EXPECT_EQ(read_json(nested(513), 512).error(), "嵌套超过 512 层");
  EXPECT_EQ(read_json("{\"a\":" + nested(600) + "}", 512).error(), "嵌套超过 512 层");
  // The brackets are never closed, so a reader that went on to the end would report a missing
  // bracket instead of the depth.
  EXPECT_EQ(read_json(std::string(1000000, '['), 512).error(), "嵌套超过 512 层") << "never read to the end";
  EXPECT_TRUE(read_json("[\"" + std::string(600, '[') + "\"]", 512).ok()) << "brackets in a string";
  EXPECT_TRUE(read_json("[\"\\\"" + std::string(600, '{') + "\"]", 512).ok()) << "after an escaped quote";
}

// Random documents and random damage to them: both readers agree on every one.
TEST(JsonRead, AgreesWithTheLibraryOnDamagedDocuments) {
  // A constant seed gives the same documents on each run, so a failure can be repeated.
  std::mt19937 random(11);
  const std::vector<std::string> pieces = {"{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "0", "-", ".", "e",
                                           "1", "9", " ", "true", "null", "x", "\xC3\xA9", "\xE4\xB8\xAD", "\x7F",
                                           "\xFF", "\n", "\\n", "\\u00e9", "\\ud83d\\ude00", "\x1F"};
  std::function<Json(int)> make = [&](int depth) -> Json {
    // Below depth 3 only the four plain kinds are drawn, which ends the recursion.
    switch (random() % (depth > 3 ? 4 : 6)) {
      case 0: return static_cast<std::int64_t>(random()) - (1 << 30);
      case 1: return std::ldexp(static_cast<double>(random()), static_cast<int>(random() % 80) - 40);
      case 2: {
        std::string text;
        for (int i = random() % 6; i > 0; --i) text += std::vector<std::string>{"a", "é", "中", "😀", "\"", "\\", "\n", "\x01"}[random() % 8];
        return text;
      }
      case 3: return random() % 2 ? Json(nullptr) : Json(random() % 2 == 0);
      case 4: {
        Json array = Json::array();
        for (int i = random() % 4; i > 0; --i) array.push_back(make(depth + 1));
        return array;
      }
      default: {
        Json object = Json::object();
        // Only five key names exist, so members may overwrite each other.
        for (int i = random() % 4; i > 0; --i) object["k" + std::to_string(random() % 5)] = make(depth + 1);
        return object;
      }
    }
  };
  int compared = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = make(0).dump();
    // Rounds take 0, 1, 2 or 3 damages in turn, so a quarter of the texts stay whole.
    for (int damage = round % 4; damage > 0 && !text.empty(); --damage) {
      // A byte offset, which may split a character. It can equal the size, which is right for
      // appending; erase and replace step back to the last byte.
      const std::size_t at = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0: text.insert(at, pieces[random() % pieces.size()]); break;
        case 1: text.erase(std::min(at, text.size() - 1), 1 + random() % 3); break;
        default: text.replace(std::min(at, text.size() - 1), 1, pieces[random() % pieces.size()]); break;
      }
    }
    auto ours = read_json(text, kDepth);
    bool lone_surrogate = false;
    auto theirs = library(text, &lone_surrogate);
    if (lone_surrogate) continue;  // where ours differs on purpose (and the library stopped reading)
    ASSERT_EQ(ours.ok(), theirs.has_value()) << text << (ours.ok() ? "" : ": " + ours.error());
    if (theirs) {
      expect_same(ours.value(), *theirs, text);
      ++compared;
    }
  }
  // 20000 / 4 = 5000 texts are undamaged, so passing this needs damaged texts that both readers
  // still accept.
  EXPECT_GT(compared, 5000);
}

}  // namespace
