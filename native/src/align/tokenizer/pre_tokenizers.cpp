/*
 * Turns a "pre_tokenizer" definition into a list of steps that cut pieces of text into smaller
 * ones. Most steps work the same way: a function marks the stretches of a piece as matches or
 * gaps, kept applies a Behavior to them, and cut builds the new pieces from the resulting ranges.
 * ByteLevel and Metaspace also rewrite the text, putting other characters in place of bytes or
 * spaces. Every step changes the vector of pieces in place and keeps their order. A piece's head,
 * the length of its front that stands at the start of the whole text, is shared out when the piece
 * is cut.
 */
#include "align/tokenizer/pre_tokenizers.h"

#include <algorithm>
#include <array>
#include <functional>

#include "align/tokenizer/regex.h"
#include "align/tokenizer/unicode.h"
#include "align/tokenizer/utf8.h"

namespace kq::align {
namespace {

using namespace json_read;

// A stretch of a piece, and whether it is a match of the pattern that cuts it.
struct Stretch {
  // Byte offsets into the piece, with end not included.
  std::size_t begin, end;
  bool match;
};

// Cutting "a-b" at "-" gives a, b when removed; a, -, b when isolated; a-, b when merged with the
// previous; a, -b when merged with the next. Contiguous joins neighbours of the same sort, so
// "a--b" gives a, --, b.
enum class Behavior { removed, isolated, merged_with_previous, merged_with_next, contiguous };

// The matches of a regular expression and the stretches between them, covering the text.
std::vector<Stretch> stretches_of(const Regex& re, std::string_view text, bool invert) {
  // invert swaps the two marks, so that the gaps count as the matches. An empty gap is left out
  // here, and an empty match is dropped later by cut.
  std::vector<Stretch> out;
  std::size_t prev = 0;
  for (const auto& [begin, end] : re.find_all(text)) {
    if (prev != begin) out.push_back({prev, begin, invert});
    out.push_back({begin, end, !invert});
    prev = end;
  }
  if (prev != text.size()) out.push_back({prev, text.size(), invert});
  return out;
}

// Every character for which `is` holds is a match of its own.
template <class Is>
std::vector<Stretch> stretches_of(Is&& is, std::string_view text) {
  std::vector<Stretch> out;
  // The end of the last match, which is where the current gap begins.
  std::size_t last = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 0;
    const char32_t c = utf8::decode(text, i, n);
    if (is(c)) {
      if (last < i) out.push_back({last, i, false});
      out.push_back({i, i + n, true});
      last = i + n;
    }
    i += n;
  }
  if (last < text.size()) out.push_back({last, text.size(), false});
  return out;
}

// What the behaviour makes of the stretches: the kept ranges, in order.
std::vector<std::pair<std::size_t, std::size_t>> kept(const std::vector<Stretch>& stretches, Behavior behavior) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // Starts as false although no stretch has been seen, so the branches below also test out for
  // being empty before they touch out.back().
  bool previous_match = false;
  switch (behavior) {
    case Behavior::removed:
      for (const Stretch& s : stretches) {
        if (!s.match) out.emplace_back(s.begin, s.end);
      }
      break;
    case Behavior::isolated:
      for (const Stretch& s : stretches) out.emplace_back(s.begin, s.end);
      break;
    case Behavior::contiguous:
      for (const Stretch& s : stretches) {
        if (s.match == previous_match && !out.empty()) out.back().second = s.end;
        else out.emplace_back(s.begin, s.end);
        previous_match = s.match;
      }
      break;
    case Behavior::merged_with_previous:
      for (const Stretch& s : stretches) {
        // A match joins the range before it only if that did not end in a match: "a--b" with each
        // "-" a match gives a-, -, b.
        if (s.match && !previous_match && !out.empty()) out.back().second = s.end;
        else out.emplace_back(s.begin, s.end);
        previous_match = s.match;
      }
      break;
    case Behavior::merged_with_next:
      // Walks from the end, so that a match can join the range that follows it: "a--b" gives a, -,
      // -b. The ranges come out backwards and are reversed below.
      for (auto it = stretches.rbegin(); it != stretches.rend(); ++it) {
        if (it->match && !previous_match && !out.empty()) out.back().first = it->begin;
        else out.emplace_back(it->begin, it->end);
        previous_match = it->match;
      }
      std::reverse(out.begin(), out.end());
      break;
  }
  return out;
}

// Replaces each piece by its kept ranges (empty ones are dropped).
template <class StretchesOf>
void cut(std::vector<Piece>& pieces, Behavior behavior, StretchesOf&& stretches_for) {
  std::vector<Piece> out;
  out.reserve(pieces.size());
  for (Piece& p : pieces) {
    // The ranges are offsets into p.text, which must stay unchanged until all its parts have been
    // copied out.
    for (const auto& [begin, end] : kept(stretches_for(std::string_view(p.text)), behavior)) {
      if (end > begin) {
        // Each new piece gets its share of the head: with a head of 3, the ranges 0 to 2 and 2 to
        // 5 get 2 and 1, and a range starting at 3 or later gets 0.
        out.push_back({p.text.substr(begin, end - begin), begin < p.head ? std::min(end, p.head) - begin : 0});
      }
    }
  }
  pieces = std::move(out);
}

bool is_punctuation(char32_t c) { return unicode::is_punctuation_v8(c); }

// White space separates pieces and disappears, then each punctuation character becomes a piece of
// its own: "Hi, you!" gives Hi, the comma, you and the exclamation mark.
class Bert final : public PreTokenizer {
 public:
  void split(std::vector<Piece>& pieces) const override {
    cut(pieces, Behavior::removed, [](std::string_view t) { return stretches_of(unicode::is_white_space, t); });
    cut(pieces, Behavior::isolated, [](std::string_view t) { return stretches_of(is_punctuation, t); });
  }
};

class WhitespaceSplit final : public PreTokenizer {
 public:
  void split(std::vector<Piece>& pieces) const override {
    cut(pieces, Behavior::removed, [](std::string_view t) { return stretches_of(unicode::is_white_space, t); });
  }
};

// Cuts at the matches of a regular expression or, with invert, at what lies between them.
class ByRegex final : public PreTokenizer {
 public:
  ByRegex(Regex re, Behavior behavior, bool invert) : re_(std::move(re)), behavior_(behavior), invert_(invert) {}
  void split(std::vector<Piece>& pieces) const override {
    cut(pieces, behavior_, [&](std::string_view t) { return stretches_of(re_, t, invert_); });
  }

 private:
  Regex re_;
  Behavior behavior_;
  bool invert_;
};

// Cuts at single characters that pass a test. Neighbouring matches stay separate stretches, and
// the behaviour decides whether they are joined.
class ByCharacter final : public PreTokenizer {
 public:
  ByCharacter(bool (*is)(char32_t), Behavior behavior) : is_(is), behavior_(behavior) {}
  void split(std::vector<Piece>& pieces) const override {
    cut(pieces, behavior_, [&](std::string_view t) { return stretches_of(is_, t); });
  }

 private:
  bool (*is_)(char32_t);
  Behavior behavior_;
};

// GPT-2's byte-to-character table: printable Latin-1 bytes stand for themselves, the others
// for the characters from U+0100 on, in byte order.
const std::array<std::string, 256>& byte_chars() {
  // Built once, on the first call, and shared from then on; the initialisation of a local static
  // is safe across threads.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    int next = 0;
    for (int b = 0; b < 256; ++b) {
      // The 68 bytes that are not printable here take U+0100 to U+0143. The space, 0x20, is the
      // 33rd of them and becomes U+0120.
      const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      unicode::append_utf8(t[static_cast<std::size_t>(b)], printable ? static_cast<char32_t>(b) : static_cast<char32_t>(256 + next++));
    }
    return t;
  }();
  return table;
}

// The byte-level pre-tokenizer's pattern,
//   's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// matched by hand: it is the same on every file, and a regular expression engine is several times
// slower on it. Every character belongs to one of the alternatives, so the matches cover the text.
enum class Kind { letter, number, space, other };

Kind kind_of(char32_t c) {
  // ASCII is settled by comparisons alone, which spares common text the Unicode lookups.
  if (c < 0x80) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Kind::letter;
    if (c >= '0' && c <= '9') return Kind::number;
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return Kind::space;
    return Kind::other;
  }
  if (unicode::is_white_space(c)) return Kind::space;
  if (unicode::is_letter(c)) return Kind::letter;
  if (unicode::is_numeric(c)) return Kind::number;
  return Kind::other;
}

// Walks over the characters by index and adds one stretch per turn: a contraction, a run of one
// kind with perhaps a space before it, or white space. " 42!" gives " 42" and "!".
std::vector<Stretch> byte_level_stretches(std::string_view text) {
  std::vector<Stretch> out;
  // The kind of every character, and where each starts.
  thread_local std::vector<std::pair<std::size_t, Kind>> chars;
  // The buffer outlives the call so that its memory is reused, and therefore still holds the
  // characters of the last text.
  chars.clear();
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 0;
    chars.emplace_back(i, kind_of(utf8::decode(text, i, n)));
    i += n;
  }
  const std::size_t count = chars.size();
  // An index of count stands for the end of the text, so the last stretch needs no special case.
  const auto start_of = [&](std::size_t k) { return k < count ? chars[k].first : text.size(); };
  const auto run_end = [&](std::size_t k, Kind kind) {
    while (k < count && chars[k].second == kind) ++k;
    return k;
  };
  std::size_t k = 0;
  while (k < count) {
    const std::size_t at = chars[k].first;
    std::size_t next = k;
    if (text[at] == '\'' && k + 1 < count) {
      const std::string_view rest = text.substr(at + 1);
      // The suffixes all begin with different letters, so their order does not matter. "don't"
      // gives "don" and "'t"; an upper-case "'T" is not taken here.
      for (std::string_view suffix : {"s", "t", "re", "ve", "m", "ll", "d"}) {
        if (rest.starts_with(suffix)) {
          next = k + 1 + suffix.size();  // ASCII letters: one character each
          break;
        }
      }
    }
    if (next == k) {
      // Only a plain space joins the run after it; a tab before a word does not.
      const bool space_first = text[at] == ' ' && k + 1 < count && chars[k + 1].second != Kind::space;
      const std::size_t from = space_first ? k + 1 : k;
      const Kind kind = chars[from].second;
      if (kind != Kind::space) {
        next = run_end(from, kind);
      } else {
        // White space: all of it up to the end of the text, or all but its last character when
        // something else follows (that one goes with the next word), at least one character.
        const std::size_t end = run_end(k, Kind::space);
        // In "a   b" the run has three spaces: two form a stretch and the third goes into " b". In
        // "a", tab, "b" the run has length 1 and is taken whole, so that the loop still moves on.
        next = end == count || end - k < 2 ? end : end - 1;
      }
    }
    // Marked as a match throughout, which makes no difference under the isolated behaviour that
    // ByteLevel uses.
    out.push_back({at, start_of(next), true});
    k = next;
  }
  return out;
}

class ByteLevel final : public PreTokenizer {
 public:
  ByteLevel(bool add_prefix_space, bool use_regex) : prefix_(add_prefix_space), split_(use_regex) {}
  void split(std::vector<Piece>& pieces) const override {
    for (Piece& p : pieces) {
      // Applies to every piece handed in, not just the first; a piece that already begins with a
      // space gets no second one.
      if (prefix_ && !p.text.starts_with(' ')) {
        p.text.insert(0, " ");
        if (p.head > 0) ++p.head;  // the space stands where the first character stood
      }
    }
    if (split_) cut(pieces, Behavior::isolated, byte_level_stretches);
    const auto& table = byte_chars();
    for (Piece& p : pieces) {
      std::string mapped;
      mapped.reserve(p.text.size() * 2);
      for (std::size_t i = 0; i < p.text.size(); ++i) {
        mapped += table[static_cast<unsigned char>(p.text[i])];
        if (i + 1 == p.head) p.head = mapped.size();
      }
      p.text = std::move(mapped);
    }
  }

 private:
  bool prefix_, split_;
};

// Writes spaces as a visible character and, if asked, cuts before each of them. With U+2581 always
// prepended, "a b" and " a b" both give "▁a" and "▁b".
class Metaspace final : public PreTokenizer {
 public:
  enum class Prepend { always, first, never };
  std::string replacement;
  // Must be the same character as replacement: one is written into the text, the other is looked
  // for when cutting. read_into sets both together.
  char32_t replacement_char = 0x2581;
  Prepend prepend = Prepend::always;
  bool split_words = true;

  void split(std::vector<Piece>& pieces) const override {
    for (Piece& p : pieces) {
      std::string s;
      s.reserve(p.text.size());
      // Collected apart from p.head, which the loop still needs unchanged to find the byte where
      // the old head ended.
      std::size_t head = 0;
      for (std::size_t i = 0; i < p.text.size(); ++i) {
        // Going byte by byte is enough, since 0x20 never occurs inside a multi-byte UTF-8
        // character.
        p.text[i] == ' ' ? s += replacement : s += p.text[i];
        if (i + 1 == p.head) head = s.size();
      }
      const bool add = prepend == Prepend::always || (prepend == Prepend::first && p.at_start());
      // Text that began with a space now begins with the replacement already and does not get
      // another.
      if (add && !s.starts_with(replacement)) {
        s.insert(0, replacement);
        // The added text stands at the start as well, so the head grows by its length; a head of 0
        // stays 0.
        if (head > 0) head += replacement.size();
      }
      p.text = std::move(s);
      p.head = head;
    }
    if (split_words) {
      const char32_t r = replacement_char;
      // Merging with the next puts the mark at the front of the word after it. In a run of marks
      // only the last joins the word, and the others become pieces of their own.
      cut(pieces, Behavior::merged_with_next,
          [r](std::string_view t) { return stretches_of([r](char32_t c) { return c == r; }, t); });
    }
  }
};

// The default depends on the caller: Punctuation isolates and Split removes when no behaviour is
// given. An unknown name is refused.
Behavior behavior_of(const Json& node, const char* fallback, const std::string& where) {
  const std::string name = text_or(node, "behavior", fallback, where);
  if (name == "Removed") return Behavior::removed;
  if (name == "Isolated") return Behavior::isolated;
  if (name == "MergedWithPrevious") return Behavior::merged_with_previous;
  if (name == "MergedWithNext") return Behavior::merged_with_next;
  if (name == "Contiguous") return Behavior::contiguous;
  refuse("不支持的 " + where + ".behavior " + named(name));
}

void read_into(const Json& node, PreTokenizers& steps, const std::string& where, int depth) {
  // Null adds no step, inside a Sequence as well as at the top.
  if (node.is_null()) return;
  if (depth > kMaxNesting) refuse("pre_tokenizer 的 Sequence 嵌套太深");
  const std::string type = type_of(node, where);
  if (type == "Sequence") {
    const Json& list = member(node, "pretokenizers", where);
    if (!list.is_array()) refuse(where + ".pretokenizers 应是数组");
    // Inner sequences add to the same list, so the steps run in the order in which they are
    // written.
    for (const Json& item : list) read_into(item, steps, "Sequence 里的 pre_tokenizer", depth + 1);
  } else if (type == "BertPreTokenizer") {
    steps.push_back(std::make_unique<Bert>());
  } else if (type == "Whitespace") {
    auto re = Regex::compile(R"(\w+|[^\w\s]+)");
    if (!re) refuse("Whitespace 的正则表达式用不了（" + re.error() + "）");
    // The pattern describes what to keep, so it is inverted: in "ab, c" the matches ab, the comma
    // and c stay, and the space between them counts as the match to remove.
    steps.push_back(std::make_unique<ByRegex>(std::move(re.value()), Behavior::removed, true));
  } else if (type == "WhitespaceSplit") {
    steps.push_back(std::make_unique<WhitespaceSplit>());
  } else if (type == "Punctuation") {
    steps.push_back(std::make_unique<ByCharacter>(is_punctuation, behavior_of(node, "Isolated", type)));
  } else if (type == "Digits") {
    const bool individual = flag_of(node, "individual_digits", false, type);
    // "a12" gives a, 1, 2 with individual digits and a, 12 without.
    steps.push_back(std::make_unique<ByCharacter>(unicode::is_numeric,
                                                  individual ? Behavior::isolated : Behavior::contiguous));
  } else if (type == "ByteLevel") {
    steps.push_back(std::make_unique<ByteLevel>(flag_of(node, "add_prefix_space", true, type),
                                                flag_of(node, "use_regex", true, type)));
  } else if (type == "Split") {
    const Json& pattern = member(node, "pattern", where);
    // Read before the pattern is looked at, so a bad behaviour or invert is refused even where an
    // empty String pattern adds no step.
    const Behavior behavior = behavior_of(node, "Removed", type);
    const bool invert = flag_of(node, "invert", false, type);
    if (pattern.is_object() && pattern.size() == 1 && pattern.contains("String")) {
      const std::string text = text_of(pattern["String"], "Split.pattern.String");
      if (text.empty()) return;  // an empty text cuts nothing
      auto r = Regex::literal(text);
      if (!r) refuse("Split 的 pattern " + named(text) + " 用不了（" + r.error() + "）");
      steps.push_back(std::make_unique<ByRegex>(std::move(r.value()), behavior, invert));
    } else if (pattern.is_object() && pattern.size() == 1 && pattern.contains("Regex")) {
      const std::string source = text_of(pattern["Regex"], "Split.pattern.Regex");
      auto r = Regex::compile(source);
      if (!r) refuse("不支持 Split 的正则表达式 " + named(source) + "（" + r.error() + "）");
      steps.push_back(std::make_unique<ByRegex>(std::move(r.value()), behavior, invert));
    } else {
      refuse("Split 的 pattern 应是 String 或 Regex");
    }
  } else if (type == "Metaspace") {
    auto m = std::make_unique<Metaspace>();
    m->replacement = text_of(member(node, "replacement", where), "Metaspace.replacement");
    std::size_t length = 0;
    // The tests run from left to right, so decode sees only valid text that is not empty. The
    // comma stores the character first and then compares its length with the whole: a replacement
    // of two characters is refused.
    if (m->replacement.empty() || !utf8::valid(m->replacement) ||
        (m->replacement_char = utf8::decode(m->replacement, 0, length), length != m->replacement.size())) {
      refuse("Metaspace.replacement 应是一个字符");
    }
    // prepend_scheme takes precedence: when it is given, add_prefix_space is not even looked at.
    // With neither, the default of always prepending stays.
    if (const Json* scheme_node = optional_member(node, "prepend_scheme")) {
      const std::string scheme = text_of(*scheme_node, "Metaspace.prepend_scheme");
      if (scheme == "always") m->prepend = Metaspace::Prepend::always;
      else if (scheme == "first") m->prepend = Metaspace::Prepend::first;
      else if (scheme == "never") m->prepend = Metaspace::Prepend::never;
      else refuse("不支持的 Metaspace.prepend_scheme " + named(scheme));
    } else if (!flag_of(node, "add_prefix_space", true, "Metaspace")) {
      m->prepend = Metaspace::Prepend::never;
    }
    m->split_words = flag_of(node, "split", true, "Metaspace");
    steps.push_back(std::move(m));
  } else {
    refuse("不支持的 pre_tokenizer 类型 " + named(type));
  }
}

}  // namespace

// A null definition gives an empty list of steps, which leaves the pieces uncut.
PreTokenizers read_pre_tokenizers(const Json& node) {
  PreTokenizers steps;
  read_into(node, steps, "pre_tokenizer", 0);
  return steps;
}

}  // namespace kq::align
