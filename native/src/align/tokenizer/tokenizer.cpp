/*
 * Reads a tokenizer.json definition and turns text into token ids with it. parse fills a
 * Definition through the read_ functions, which throw Refused for what they do not support, and
 * then builds two tries over the added tokens. encode_text splits the text at the raw added
 * tokens, normalises the rest, splits again at the normalised added tokens, cuts what remains into
 * words and gives each word to the Unigram model. encode puts the special tokens around the
 * result, and encode_batch also limits the rows and pads them to one length. The encoding methods
 * only read the Definition.
 */
#include "align/tokenizer/tokenizer.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "align/tokenizer/byte_trie.h"
#include "align/tokenizer/charsmap.h"
#include "align/tokenizer/unigram.h"
#include "align/tokenizer/utf8.h"

namespace kq::align {
namespace {

using Json = nlohmann::json;

// Thrown while reading a definition; parse() turns it into the error value.
struct Refused {
  std::string what;
};

// Stops the reading from any depth of nesting. The readers can use a value right after its check,
// since a failed check does not come back.
[[noreturn]] void refuse(std::string what) { throw Refused{std::move(what)}; }

std::string named(std::string_view s) { return "“" + std::string(s) + "”"; }

// nlohmann's find gives end() for a value that is not an object, so a wrong type is reported here
// as a missing key. The reference points into `object`, which must outlive it.
const Json& member(const Json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end()) refuse(std::string(where) + " 缺少 " + key);
  return *it;
}

std::string text_of(const Json& value, std::string_view where) {
  if (!value.is_string()) refuse(std::string(where) + " 应是文字");
  return value.get<std::string>();
}

bool flag_of(const Json& object, const char* key, bool fallback, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) refuse(std::string(where) + "." + key + " 应是 true 或 false");
  return it->get<bool>();
}

// Bounded by the int32 maximum although it returns int64, which lets read_model narrow the id
// without loss. An unsigned number above the int64 range turns negative in the conversion and is
// refused as well.
std::int64_t id_of(const Json& value, std::string_view where) {
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
      value.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
    refuse(std::string(where) + " 应是非负整数");
  }
  return value.get<std::int64_t>();
}

std::string type_of(const Json& object, std::string_view where) {
  if (!object.is_object()) refuse(std::string(where) + " 应是对象");
  return text_of(member(object, "type", where), std::string(where) + ".type");
}

// One character (as UTF-8) repeated between `min` and `max` times.
struct Atom {
  std::string ch;
  std::size_t min = 1, max = 1;
};

// The patterns of Replace: a plain text, or a regular expression made only of literal characters
// with greedy counts (" {2,}", "a+b?"), each character appearing in one place only. Then the greedy
// match without backtracking is the one a backtracking engine finds, and matching stays linear.
class Pattern {
 public:
  // An empty text is refused, as it would match at each position and replace_all would not move
  // on. Also, match takes an empty `text_` to mean a regular expression.
  static Pattern literal(std::string text) {
    if (text.empty()) refuse("Replace 的 pattern 是空的");
    Pattern p;
    p.text_ = std::move(text);
    return p;
  }

  static Pattern regex(const std::string& source) {
    Pattern p;
    const auto unsupported = [&] { refuse("不支持 Replace 的正则表达式 " + named(source)); };
    bool counted = false;  // the last atom already has a count
    for (std::size_t i = 0; i < source.size();) {
      const char c = source[i];
      if (c == '\\') {
        if (i + 1 >= source.size()) unsupported();
        const char e = source[i + 1];
        // Only escaped punctuation and the space stand for themselves; an escaped letter or digit
        // would name a class or a control, so it is refused.
        if (std::string_view("\\.^$|?*+()[]{}-/ ").find(e) == std::string_view::npos) unsupported();  // \s, \d...
        p.atoms_.push_back({std::string(1, e)});
        i += 2;
      } else if (std::string_view(".^$|()[]").find(c) != std::string_view::npos) {
        unsupported();
      } else if (std::string_view("?*+{").find(c) != std::string_view::npos) {
        if (p.atoms_.empty() || counted) unsupported();
        Atom& atom = p.atoms_.back();
        if (c == '?') atom = {atom.ch, 0, 1};
        if (c == '*') atom = {atom.ch, 0, kMany};
        if (c == '+') atom = {atom.ch, 1, kMany};
        ++i;
        // For " {2,}" the text inside is "2,", giving min 2 and max kMany; "{3}" gives 3 for both,
        // while "{}" and "{,3}" are refused.
        if (c == '{') {
          const std::size_t close = source.find('}', i);
          if (close == std::string::npos) unsupported();
          const std::string inside = source.substr(i, close - i);
          const std::size_t comma = inside.find(',');
          const auto number = [&](const std::string& digits, std::size_t fallback) -> std::size_t {
            if (digits.empty()) return fallback;
            if (digits.size() > 4 || !std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; }))
              unsupported();
            return std::stoul(digits);
          };
          if (comma == std::string::npos) {
            if (inside.empty()) unsupported();
            atom.min = atom.max = number(inside, 0);
          } else {
            if (comma == 0) unsupported();
            atom.min = number(inside.substr(0, comma), 0);
            atom.max = number(inside.substr(comma + 1), kMany);
          }
          if (atom.min > atom.max) unsupported();
          i = close + 1;
        }
        if (i < source.size() && (source[i] == '?' || source[i] == '+')) unsupported();  // lazy, possessive
        counted = true;
        continue;
      } else {
        const std::size_t n = utf8::char_length(static_cast<unsigned char>(c));
        p.atoms_.push_back({source.substr(i, n)});
        i += n;
      }
      counted = false;
    }
    // Runs of one character become one atom ("aa+" is "a{2,}"); a character may not come back later.
    std::vector<Atom> merged;
    // Merging adds the bounds: "a+ab?" becomes a{2,} and b{0,1}. "a*b?a" is refused, because on
    // "aa" the greedy first atom would take both characters and leave none for the last, where a
    // backtracking engine would give one back.
    for (Atom& atom : p.atoms_) {
      if (!merged.empty() && merged.back().ch == atom.ch) {
        Atom& last = merged.back();
        last.min += atom.min;
        last.max = (last.max == kMany || atom.max == kMany) ? kMany : last.max + atom.max;
      } else {
        for (const Atom& earlier : merged) {
          if (earlier.ch == atom.ch) unsupported();
        }
        merged.push_back(std::move(atom));
      }
    }
    p.atoms_ = std::move(merged);
    // An empty match would leave replace_all on the same spot for good, so one atom must need at
    // least one character. An empty expression is refused too, since all_of is true for an empty
    // list.
    if (std::all_of(p.atoms_.begin(), p.atoms_.end(), [](const Atom& a) { return a.min == 0; })) unsupported();
    return p;
  }

  // Every match, left to right, not overlapping, replaced by `content`.
  std::string replace_all(std::string_view text, std::string_view content) const {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
      if (const std::size_t n = match(text, i); n != kNoMatch) {
        // Matches are sought in `text` and not in `out`, so inserted content is not matched again:
        // replacing "aa" by "a" in "aaaa" gives "aa".
        out += content;
        i += n;
      } else {
        const std::size_t n1 = utf8::char_length(static_cast<unsigned char>(text[i]));
        out += text.substr(i, n1);
        i += n1;
      }
    }
    return out;
  }

 private:
  static constexpr std::size_t kMany = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kNoMatch = std::numeric_limits<std::size_t>::max();

  // Length of the match at `pos`, or kNoMatch.
  std::size_t match(std::string_view text, std::size_t pos) const {
    if (!text_.empty()) return text.substr(pos).starts_with(text_) ? text_.size() : kNoMatch;
    std::size_t at = pos;
    for (const Atom& a : atoms_) {
      std::size_t count = 0;
      // Takes as many as allowed and gives none back, which relies on the distinct characters that
      // regex() enforces. For " {2,}" on "a" followed by three spaces, position 0 counts none and
      // fails, and position 1 counts three and returns 3.
      while (count < a.max && text.substr(at).starts_with(a.ch)) {
        at += a.ch.size();
        ++count;
      }
      if (count < a.min) return kNoMatch;
    }
    return at - pos;
  }

  std::string text_;         // a plain text, or
  std::vector<Atom> atoms_;  // counted characters
};

struct Replace {
  Pattern pattern;
  std::string content;
};

using NormalizerStep = std::variant<Charsmap, Replace>;

// How spaces become word marks. `prepend` decides which pieces get a mark in front: each piece,
// only the one at the start of the whole text, or none.
struct Metaspace {
  enum class Prepend { always, first, never };
  std::string replacement = "\xE2\x96\x81";  // U+2581
  Prepend prepend = Prepend::always;
  bool split = true;
};

// A token matched as a whole, before the model sees the text. `normalized` decides which of the
// two tries holds it, and the tries store its index in Definition::added, not its id.
struct AddedToken {
  std::string content;
  std::int64_t id = 0;
  bool lstrip = false, rstrip = false, normalized = false;
};

// A piece of the text between added tokens (id < 0), or an added token.
struct Segment {
  std::string text;
  std::int64_t id = -1;
  bool at_start = false;  // begins at the start of the whole text
};

// Sequences inside sequences are read to this depth, no further.
constexpr int kMaxNesting = 8;

// Sequences are flattened: the steps go onto the one list `steps` in file order, which is the
// order they run in. A null node adds nothing, and the depth limit keeps a deeply nested
// definition from using up the stack.
void read_normalizer(const Json& node, std::vector<NormalizerStep>& steps, const std::string& where, int depth = 0) {
  if (node.is_null()) return;
  if (depth > kMaxNesting) refuse("normalizer 的 Sequence 嵌套太深");
  const std::string type = type_of(node, where);
  if (type == "Sequence") {
    const Json& list = member(node, "normalizers", where);
    if (!list.is_array()) refuse(where + ".normalizers 应是数组");
    for (const Json& item : list) read_normalizer(item, steps, "Sequence 里的 normalizer", depth + 1);
  } else if (type == "Precompiled") {
    const Json& map = member(node, "precompiled_charsmap", where);
    if (map.is_null()) return;
    auto parsed = Charsmap::from_base64(text_of(map, where + ".precompiled_charsmap"));
    if (!parsed) refuse(parsed.error());
    steps.emplace_back(std::move(parsed.value()));
  } else if (type == "Replace") {
    const Json& pattern = member(node, "pattern", where);
    std::string content = text_of(member(node, "content", where), where + ".content");
    if (pattern.is_object() && pattern.size() == 1 && pattern.contains("String")) {
      steps.emplace_back(Replace{Pattern::literal(text_of(pattern["String"], "Replace.pattern.String")), content});
    } else if (pattern.is_object() && pattern.size() == 1 && pattern.contains("Regex")) {
      steps.emplace_back(Replace{Pattern::regex(text_of(pattern["Regex"], "Replace.pattern.Regex")), content});
    } else {
      refuse("Replace 的 pattern 应是 String 或 Regex");
    }
  } else {
    refuse("不支持的 normalizer 类型 " + named(type));
  }
}

void read_pre_tokenizer(const Json& node, std::vector<Metaspace>& steps, const std::string& where, int depth = 0) {
  if (node.is_null()) return;
  if (depth > kMaxNesting) refuse("pre_tokenizer 的 Sequence 嵌套太深");
  const std::string type = type_of(node, where);
  if (type == "Sequence") {
    const Json& list = member(node, "pretokenizers", where);
    if (!list.is_array()) refuse(where + ".pretokenizers 应是数组");
    for (const Json& item : list) read_pre_tokenizer(item, steps, "Sequence 里的 pre_tokenizer", depth + 1);
  } else if (type == "Metaspace") {
    Metaspace m;
    m.replacement = text_of(member(node, "replacement", where), "Metaspace.replacement");
    std::size_t length = 0;
    // decode reports the length of the first character, and that must be the whole text. The comma
    // expression runs it before the comparison, and only once empty and invalid texts are ruled
    // out.
    if (m.replacement.empty() || !utf8::valid(m.replacement) ||
        (utf8::decode(m.replacement, 0, length), length != m.replacement.size())) {
      refuse("Metaspace.replacement 应是一个字符");
    }
    // prepend_scheme wins when it is given; add_prefix_space is read only without it, and false
    // then means never.
    if (auto it = node.find("prepend_scheme"); it != node.end() && !it->is_null()) {
      const std::string scheme = text_of(*it, "Metaspace.prepend_scheme");
      if (scheme == "always") m.prepend = Metaspace::Prepend::always;
      else if (scheme == "first") m.prepend = Metaspace::Prepend::first;
      else if (scheme == "never") m.prepend = Metaspace::Prepend::never;
      else refuse("不支持的 Metaspace.prepend_scheme " + named(scheme));
    } else if (!flag_of(node, "add_prefix_space", true, "Metaspace")) {
      m.prepend = Metaspace::Prepend::never;
    }
    m.split = flag_of(node, "split", true, "Metaspace");
    steps.push_back(std::move(m));
  } else {
    refuse("不支持的 pre_tokenizer 类型 " + named(type));
  }
}

// Each step works on the result of the one before, so reordering the steps can change the ids.
std::string normalize_with(const std::vector<NormalizerStep>& steps, std::string text) {
  for (const NormalizerStep& step : steps) {
    if (const auto* map = std::get_if<Charsmap>(&step)) {
      text = map->normalize(text);
    } else {
      const auto& r = std::get<Replace>(step);
      text = r.pattern.replace_all(text, r.content);
    }
  }
  return text;
}

// Splits `text` at the added tokens that `trie` knows, leftmost-longest; lstrip and rstrip take
// the white space beside a token into it.
std::vector<Segment> split_added(std::string_view text, bool at_start, const ByteTrie& trie,
                                 const std::vector<AddedToken>& tokens) {
  std::vector<Segment> out;
  std::size_t taken = 0;  // everything before this is in `out`
  // Emits the text between tokens, if there is any. Only a piece beginning at offset 0 of a text
  // that is itself at the start keeps `at_start`.
  const auto plain = [&](std::size_t begin, std::size_t end) {
    if (end > begin) out.push_back({std::string(text.substr(begin, end - begin)), -1, at_start && begin == 0});
  };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 0;
    std::int32_t which = -1;
    if (!trie.empty()) {
      // prefixes calls back with the shortest key first, so the last call leaves the longest match
      // in `length` and `which`.
      trie.prefixes(text.substr(i), [&](std::size_t n, std::int32_t v) { length = n, which = v; });
    }
    if (which < 0) {
      i += utf8::char_length(static_cast<unsigned char>(text[i]));
      continue;
    }
    const AddedToken& token = tokens[static_cast<std::size_t>(which)];
    std::size_t start = i, stop = i + length;
    if (token.lstrip) {
      // Steps back one character at a time, passing over continuation bytes, and stops at `taken`
      // so that text already in `out` is not taken twice.
      while (start > taken) {
        std::size_t back = start - 1;
        while (back > taken && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
        std::size_t n = 0;
        if (!utf8::is_whitespace(utf8::decode(text, back, n))) break;
        start = back;
      }
    }
    if (token.rstrip) {
      while (stop < text.size()) {
        std::size_t n = 0;
        if (!utf8::is_whitespace(utf8::decode(text, stop, n))) break;
        stop += n;
      }
    }
    plain(taken, start);
    out.push_back({std::string(text.substr(start, stop - start)), token.id, false});
    // Goes on behind the token and its stripped space. For a token "<m>" with both strips, "a <m>
    // b" gives "a", " <m> " and "b".
    taken = i = stop;
  }
  plain(taken, text.size());
  return out;
}

// Metaspace on each piece: spaces become the replacement, a replacement is put in front where the
// scheme asks, and the piece is cut before every replacement character.
std::vector<Segment> split_words(const Metaspace& m, std::vector<Segment> pieces) {
  std::vector<Segment> out;
  for (Segment& piece : pieces) {
    std::string s;
    for (char c : piece.text) c == ' ' ? s += m.replacement : s += c;
    const bool prepend = m.prepend == Metaspace::Prepend::always || (m.prepend == Metaspace::Prepend::first && piece.at_start);
    // A mark already there is not doubled, so " hi" and "hi" give the same text.
    if (prepend && !s.starts_with(m.replacement)) s = m.replacement + s;
    if (!m.split) {
      out.push_back({std::move(s), -1, piece.at_start});
      continue;
    }
    std::size_t begin = 0;
    // The search starts at 1 so that a mark at the very front does not cut off an empty piece.
    // With "▁" as the mark, "▁hi▁▁you" is cut into "▁hi", "▁" and "▁you".
    for (std::size_t at = s.find(m.replacement, 1); at != std::string::npos; at = s.find(m.replacement, at + 1)) {
      out.push_back({s.substr(begin, at - begin), -1, piece.at_start && begin == 0});
      begin = at;
    }
    if (begin < s.size()) out.push_back({s.substr(begin), -1, piece.at_start && begin == 0});
  }
  return out;
}

}  // namespace

// What parse reads, held behind a pointer and not changed once the Tokenizer is made. `added` must
// keep its order, because both tries store positions in it.
struct Tokenizer::Definition {
  std::vector<NormalizerStep> normalizer;
  std::vector<Metaspace> pre_tokenizer;
  Unigram model;
  std::vector<AddedToken> added;
  ByteTrie added_raw;         // added tokens matched on the text as given
  ByteTrie added_normalized;  // added tokens matched on the normalised text
  // The single-sequence template: special token ids, with the text's place marked by `nullopt`.
  std::vector<std::optional<std::int64_t>> single{std::nullopt};
  std::size_t special_count = 0;
  std::int64_t pad_id = 1;
};

// The moves and the destructor are defined here, where Definition is a complete type, as
// unique_ptr needs to delete it. A moved-from Tokenizer has no Definition, and its other methods
// would dereference null.
Tokenizer::Tokenizer(std::unique_ptr<Definition> definition) : d_(std::move(definition)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

namespace {

void read_model(const Json& node, Unigram& model) {
  const std::string type = type_of(node, "model");
  if (type != "Unigram") refuse("不支持的 model 类型 " + named(type) + "（只读 Unigram）");
  if (flag_of(node, "byte_fallback", false, "model")) refuse("不支持 Unigram 的 byte_fallback");
  const Json& vocab = member(node, "vocab", "model");
  if (!vocab.is_array() || vocab.empty()) refuse("model.vocab 应是非空数组");
  std::vector<std::pair<std::string, double>> pieces;
  pieces.reserve(vocab.size());
  // unk_id is a position in `vocab`, so the pieces keep the file's order and a malformed entry is
  // refused, not skipped: skipping would shift the positions after it.
  for (const Json& entry : vocab) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number()) {
      refuse("model.vocab 的每一项应是 [文字, 分数]");
    }
    pieces.emplace_back(entry[0].get<std::string>(), entry[1].get<double>());
  }
  std::optional<std::int32_t> unk;
  if (auto it = node.find("unk_id"); it != node.end() && !it->is_null()) {
    const std::int64_t id = id_of(*it, "model.unk_id");
    if (static_cast<std::size_t>(id) >= pieces.size()) refuse("model.unk_id 超出了词表");
    unk = static_cast<std::int32_t>(id);
  }
  model = Unigram(std::move(pieces), unk);
}

void read_added_tokens(const Json& node, std::vector<AddedToken>& added) {
  if (node.is_null()) return;
  if (!node.is_array()) refuse("added_tokens 应是数组");
  for (const Json& item : node) {
    if (!item.is_object()) refuse("added_tokens 的每一项应是对象");
    AddedToken t;
    t.content = text_of(member(item, "content", "added_tokens"), "added_tokens.content");
    t.id = id_of(member(item, "id", "added_tokens"), "added_tokens.id");
    if (flag_of(item, "single_word", false, "added_tokens")) refuse("不支持 single_word 的附加词 " + named(t.content));
    t.lstrip = flag_of(item, "lstrip", false, "added_tokens");
    t.rstrip = flag_of(item, "rstrip", false, "added_tokens");
    const bool special = flag_of(item, "special", false, "added_tokens");
    // `special` is used only for this default: without an explicit `normalized`, special tokens
    // are matched on the raw text and the others on the normalised text.
    t.normalized = flag_of(item, "normalized", !special, "added_tokens");
    if (!t.content.empty()) added.push_back(std::move(t));
  }
}

// Reads the single-sequence template of the post-processor into `single`.
void read_template(const Json& node, std::vector<std::optional<std::int64_t>>& single) {
  if (node.is_null()) return;
  const std::string type = type_of(node, "post_processor");
  // Drops the default of the text alone, but only after the null check, so a null post-processor
  // keeps it. Each branch below must put in exactly one nullopt, or the text would be lost or
  // repeated.
  single.clear();
  if (type == "RobertaProcessing") {
    for (const char* key : {"cls", "sep"}) {
      const Json& pair = member(node, key, "RobertaProcessing");
      if (!pair.is_array() || pair.size() != 2) refuse(std::string("RobertaProcessing.") + key + " 应是 [文字, id]");
      const std::int64_t id = id_of(pair[1], std::string("RobertaProcessing.") + key);
      // The text goes in just before "sep", which gives cls, text, sep.
      if (std::string_view(key) == "sep") single.push_back(std::nullopt);
      single.push_back(id);
    }
  } else if (type == "TemplateProcessing") {
    const Json& specials = member(node, "special_tokens", "TemplateProcessing");
    if (!specials.is_object()) refuse("TemplateProcessing.special_tokens 应是对象");
    const Json& items = member(node, "single", "TemplateProcessing");
    if (!items.is_array()) refuse("TemplateProcessing.single 应是数组");
    bool has_sequence = false;
    for (const Json& item : items) {
      if (item.is_object() && item.size() == 1 && item.contains("Sequence")) {
        const std::string id = text_of(member(item["Sequence"], "id", "Sequence"), "Sequence.id");
        if (id != "A" || has_sequence) refuse("TemplateProcessing.single 只能含一个序列 A");
        has_sequence = true;
        single.push_back(std::nullopt);
      } else if (item.is_object() && item.size() == 1 && item.contains("SpecialToken")) {
        const std::string name = text_of(member(item["SpecialToken"], "id", "SpecialToken"), "SpecialToken.id");
        auto it = specials.find(name);
        if (it == specials.end() || !it->is_object()) refuse("TemplateProcessing 的特殊词 " + named(name) + " 没有定义");
        const Json& ids = member(*it, "ids", "TemplateProcessing.special_tokens");
        if (!ids.is_array()) refuse("TemplateProcessing.special_tokens 的 ids 应是数组");
        for (const Json& id : ids) single.push_back(id_of(id, "TemplateProcessing.special_tokens.ids"));
      } else {
        refuse("看不懂 TemplateProcessing.single 的一项");
      }
    }
    if (!has_sequence) refuse("TemplateProcessing.single 里没有序列 A");
  } else {
    refuse("不支持的 post_processor 类型 " + named(type));
  }
}

}  // namespace

Result<Tokenizer> Tokenizer::parse(std::string_view json_text) {
  Json root;
  try {
    root = Json::parse(json_text);
  } catch (const Json::exception& e) {
    return Error{std::string("不是有效的 JSON（") + e.what() + "）"};
  }
  try {
    if (!root.is_object()) refuse("顶层应是对象");
    auto d = std::make_unique<Definition>();
    read_model(member(root, "model", "tokenizer.json"), d->model);
    // The normalizer must be read before the tries are built, since they need its steps. A missing
    // key leaves that part at its default.
    if (auto it = root.find("normalizer"); it != root.end()) read_normalizer(*it, d->normalizer, "normalizer");
    if (auto it = root.find("pre_tokenizer"); it != root.end()) read_pre_tokenizer(*it, d->pre_tokenizer, "pre_tokenizer");
    if (auto it = root.find("post_processor"); it != root.end()) read_template(*it, d->single);
    if (auto it = root.find("added_tokens"); it != root.end()) read_added_tokens(*it, d->added);
    d->special_count = static_cast<std::size_t>(
        std::count_if(d->single.begin(), d->single.end(), [](const auto& item) { return item.has_value(); }));

    std::vector<std::pair<std::string, std::int32_t>> raw, normalized;
    for (std::size_t i = 0; i < d->added.size(); ++i) {
      const AddedToken& t = d->added[i];
      if (t.normalized) {
        // These tokens are looked up in text that is already normalised, so their content goes
        // through the same steps; otherwise a token that the steps change would not be found.
        normalized.emplace_back(normalize_with(d->normalizer, t.content), static_cast<std::int32_t>(i));
      } else {
        raw.emplace_back(t.content, static_cast<std::int32_t>(i));
      }
    }
    d->added_raw = ByteTrie(std::move(raw));
    d->added_normalized = ByteTrie(std::move(normalized));

    // Later findings win: an added token "<pad>" over a vocabulary piece of that name, and that
    // over 1.
    d->pad_id = 1;
    if (const std::int32_t in_vocab = d->model.id_of("<pad>"); in_vocab >= 0) d->pad_id = in_vocab;
    for (const AddedToken& t : d->added) {
      if (t.content == "<pad>") d->pad_id = t.id;
    }
    return Tokenizer(std::move(d));
  } catch (const Refused& r) {
    return Error{r.what};
  } catch (const Json::exception& e) {
    return Error{std::string("格式不对（") + e.what() + "）"};
  }
}

std::int64_t Tokenizer::pad_id() const { return d_->pad_id; }

// Returns ids without the template's special tokens and without a length limit. The text is
// validated first, since the code below steps through it by character lengths. An empty text gives
// an empty list.
Result<std::vector<std::int64_t>> Tokenizer::encode_text(std::string_view text) const {
  if (!utf8::valid(text)) return Error{"文字不是有效的 UTF-8"};
  std::vector<std::int64_t> ids;
  for (Segment& outer : split_added(text, true, d_->added_raw, d_->added)) {
    if (outer.id >= 0) {
      ids.push_back(outer.id);
      continue;
    }
    const std::string normalized = normalize_with(d_->normalizer, std::move(outer.text));
    // Passes on the outer `at_start`, so that the scheme `first` marks only text that begins the
    // whole input and not text behind an added token.
    for (Segment& inner : split_added(normalized, outer.at_start, d_->added_normalized, d_->added)) {
      if (inner.id >= 0) {
        ids.push_back(inner.id);
        continue;
      }
      // Starts as one word; each Metaspace step cuts the words of the step before. With no step
      // the whole piece goes to the model.
      std::vector<Segment> words{std::move(inner)};
      for (const Metaspace& m : d_->pre_tokenizer) words = split_words(m, std::move(words));
      for (const Segment& word : words) {
        if (word.text.empty()) continue;
        if (auto done = d_->model.tokenize(word.text, ids); !done) return Error{done.error()};
      }
    }
  }
  return ids;
}

std::vector<std::int64_t> Tokenizer::with_special_tokens(const std::vector<std::int64_t>& body) const {
  std::vector<std::int64_t> ids;
  ids.reserve(body.size() + d_->special_count);
  // With a template of 0, text, 2 and the body 5, 6 the result is 0, 5, 6, 2.
  for (const auto& item : d_->single) {
    if (item) ids.push_back(*item);
    else ids.insert(ids.end(), body.begin(), body.end());
  }
  return ids;
}

Result<std::vector<std::int64_t>> Tokenizer::encode(std::string_view text) const {
  auto body = encode_text(text);
  if (!body) return body;
  return with_special_tokens(body.value());
}

Result<EncodedBatch> Tokenizer::encode_batch(std::span<const std::string> texts) const {
  if (d_->special_count > kMaxTokens) return Error{"分词表的特殊词比 128 个还多，放不下文字"};
  const std::size_t room = kMaxTokens - d_->special_count;
  std::vector<std::vector<std::int64_t>> rows;
  rows.reserve(texts.size());
  std::size_t longest = 0;
  for (const std::string& text : texts) {
    auto body = encode_text(text);
    if (!body) return Error{body.error()};
    // The body is cut before the special tokens go in, so a closing one survives. With a limit of
    // 128 and two special tokens, 126 body ids remain.
    if (body.value().size() > room) body.value().resize(room);
    std::vector<std::int64_t> row = with_special_tokens(body.value());
    longest = std::max(longest, row.size());
    rows.push_back(std::move(row));
  }
  EncodedBatch batch;
  batch.rows = rows.size();
  batch.length = longest;
  // The arrays start as all padding with mask 0 and the rows are copied over them: rows of 3 and 5
  // ids give length 5, and the first row keeps two pad ids with mask 0. No texts give zero rows
  // and empty arrays.
  batch.ids.assign(batch.rows * longest, d_->pad_id);
  batch.attention_mask.assign(batch.rows * longest, 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::copy(rows[i].begin(), rows[i].end(), batch.ids.begin() + static_cast<std::ptrdiff_t>(i * longest));
    std::fill_n(batch.attention_mask.begin() + static_cast<std::ptrdiff_t>(i * longest), rows[i].size(), 1);
  }
  return batch;
}

}  // namespace kq::align
