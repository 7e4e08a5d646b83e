/*
 * Turns a "normalizer" definition into a flat list of steps and runs text through them. read_into
 * walks nested sequences in order and appends the steps it builds; normalize_with then gives each
 * step the text left by the one before. Beside the text it carries the length of the head, the
 * part standing at the start of the whole text. To follow the head, a step is run on the front
 * alone to measure it, and on the whole text, where it may clear at_start.
 */
#include "align/tokenizer/normalizers.h"

#include <algorithm>

#include "align/tokenizer/charsmap.h"
#include "align/tokenizer/regex.h"
#include "align/tokenizer/unicode.h"
#include "align/tokenizer/utf8.h"

namespace kq::align {
namespace {

using namespace json_read;

// Calls each(c, bytes) for every character of `text`.
template <class Each>
void for_each_char(std::string_view text, Each&& each) {
  // The loop advances by the n that decode sets, so it relies on n being at least 1.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 0;
    const char32_t c = utf8::decode(text, i, n);
    each(c, text.substr(i, n));
    i += n;
  }
}

// The library's own list of the CJK blocks that are put between spaces.
bool is_chinese(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Up to four passes, each working on the result of the one before. With all flags set, "É" is
// decomposed to "E" and U+0301, loses the mark and ends as "e".
class Bert final : public Normalizer {
 public:
  bool clean_text = true, chinese = true, strip_accents = true, lowercase = true;
  void normalize(std::string& text, bool& at_start) const override {
    if (clean_text) {
      std::string out;
      out.reserve(text.size());
      for_each_char(text, [&](char32_t c, std::string_view bytes) {
        // Tab and line breaks are control characters, so they are singled out here; otherwise they
        // would be dropped below instead of becoming a space.
        const bool tab_or_break = c == '\t' || c == '\n' || c == '\r';
        if (c == 0 || c == 0xFFFD || (!tab_or_break && unicode::is_other_v8(c))) {
          // While out is empty nothing before this character has been kept, so the removal is at
          // the very front.
          if (out.empty()) at_start = false;
          return;
        }
        if (tab_or_break || unicode::is_white_space(c)) out += ' ';
        else out += bytes;
      });
      text = std::move(out);
    }
    if (chinese) {
      std::string out;
      out.reserve(text.size() + 16);
      for_each_char(text, [&](char32_t c, std::string_view bytes) {
        if (is_chinese(c)) {
          // Each character gets its own pair of spaces, so two neighbours end up with two spaces
          // between them. Nothing is removed, and at_start stays as it is.
          out += ' ';
          out += bytes;
          out += ' ';
        } else {
          out += bytes;
        }
      });
      text = std::move(out);
    }
    if (strip_accents) {
      // Decomposing parts a letter from its accents, so that the accents can be dropped alone. The
      // text is not composed again afterwards: a Hangul syllable, for one, leaves this pass as
      // separate jamo.
      const std::string decomposed = unicode::normalize(text, unicode::Form::nfd);
      std::string out;
      out.reserve(decomposed.size());
      for_each_char(decomposed, [&](char32_t c, std::string_view bytes) {
        if (!unicode::is_nonspacing_mark_v8(c)) out += bytes;
        else if (out.empty()) at_start = false;
      });
      text = std::move(out);
    }
    if (lowercase) text = unicode::lowercase(text);
  }
};

class Form final : public Normalizer {
 public:
  explicit Form(unicode::Form f) : form_(f) {}
  void normalize(std::string& text, bool&) const override { text = unicode::normalize(text, form_); }

 private:
  unicode::Form form_;
};

class Lowercase final : public Normalizer {
 public:
  void normalize(std::string& text, bool&) const override { text = unicode::lowercase(text); }
};

// Trims white space by moving two byte offsets inwards and copying what lies between them. Text
// that is all white space becomes empty.
class Strip final : public Normalizer {
 public:
  bool left = true, right = true;
  void normalize(std::string& text, bool& at_start) const override {
    std::size_t begin = 0, end = text.size();
    if (left) {
      while (begin < end) {
        std::size_t n = 0;
        if (!unicode::is_white_space(utf8::decode(text, begin, n))) break;
        begin += n;
      }
    }
    if (right) {
      // Stopping at begin keeps this pass from crossing what the left pass has already taken.
      while (end > begin) {
        // Steps back over continuation bytes (10xxxxxx) to the first byte of the last character:
        // for U+3000, stored as E3 80 80, from the last 80 to E3.
        std::size_t back = end - 1;
        while (back > begin && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
        std::size_t n = 0;
        if (!unicode::is_white_space(utf8::decode(text, back, n))) break;
        end = back;
      }
    }
    // Only trimming on the left moves the start; what is cut on the right does not matter to it.
    if (begin > 0) at_start = false;
    text = text.substr(begin, end - begin);
  }
};

// Drops marks as they stand in the text and does not decompose first, so a precomposed "é" keeps
// its accent unless an earlier step such as NFD has split it.
class StripAccents final : public Normalizer {
 public:
  void normalize(std::string& text, bool& at_start) const override {
    std::string out;
    out.reserve(text.size());
    for_each_char(text, [&](char32_t c, std::string_view bytes) {
      if (!unicode::is_mark(c)) out += bytes;
      else if (out.empty()) at_start = false;
    });
    text = std::move(out);
  }
};

class Replace final : public Normalizer {
 public:
  Replace(Regex pattern, std::string content) : pattern_(std::move(pattern)), content_(std::move(content)) {}
  void normalize(std::string& text, bool& at_start) const override {
    // The copying below relies on matches that come in order and do not overlap, because begin -
    // at is unsigned.
    const auto matches = pattern_.find_all(text);
    if (matches.empty()) return;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (const auto& [begin, end] : matches) {
      // With content "_" and a match at 1 to 3 in "a--b", this adds "a", then "_" follows, and the
      // tail "b" is added after the loop.
      out.append(text, at, begin - at);
      out += content_;
      at = end;
    }
    // The start is lost only when the first match takes at least one byte from the front and
    // nothing is put in its place.
    if (matches.front().first == 0 && matches.front().second > 0 && content_.empty()) at_start = false;
    out.append(text, at, std::string::npos);
    text = std::move(out);
  }

 private:
  Regex pattern_;
  std::string content_;
};

class Prepend final : public Normalizer {
 public:
  explicit Prepend(std::string p) : prepend_(std::move(p)) {}
  void normalize(std::string& text, bool&) const override {
    // Empty text stays empty instead of turning into the bare prefix. In normalize_with the front
    // gets the prefix too, so a head of 3 grows to 6 with a prefix of 3 bytes.
    if (!text.empty()) text.insert(0, prepend_);
  }

 private:
  std::string prepend_;
};

class Precompiled final : public Normalizer {
 public:
  explicit Precompiled(Charsmap map) : map_(std::move(map)) {}
  void normalize(std::string& text, bool&) const override { text = map_.normalize(text); }
  bool keeps_start_when_emptied() const override { return true; }

 private:
  Charsmap map_;
};

void read_into(const Json& node, Normalizers& steps, const std::string& where, int depth) {
  if (node.is_null()) return;
  // The outermost node has depth 0, so depth 8 is still read and depth 9 is refused.
  if (depth > kMaxNesting) refuse("normalizer 的 Sequence 嵌套太深");
  const std::string type = type_of(node, where);
  if (type == "Sequence") {
    const Json& list = member(node, "normalizers", where);
    if (!list.is_array()) refuse(where + ".normalizers 应是数组");
    // The steps of an inner sequence land in the same list, at the place where the sequence
    // stands.
    for (const Json& item : list) read_into(item, steps, "Sequence 里的 normalizer", depth + 1);
  } else if (type == "BertNormalizer") {
    auto b = std::make_unique<Bert>();
    b->clean_text = flag_of(node, "clean_text", true, type);
    b->chinese = flag_of(node, "handle_chinese_chars", true, type);
    b->lowercase = flag_of(node, "lowercase", true, type);
    // Must be read after lowercase, whose value is the default here: with lowercase false and no
    // strip_accents, accents are kept.
    b->strip_accents = flag_of(node, "strip_accents", b->lowercase, type);
    steps.push_back(std::move(b));
  } else if (type == "NFC") {
    steps.push_back(std::make_unique<Form>(unicode::Form::nfc));
  } else if (type == "NFD") {
    steps.push_back(std::make_unique<Form>(unicode::Form::nfd));
  } else if (type == "NFKC") {
    steps.push_back(std::make_unique<Form>(unicode::Form::nfkc));
  } else if (type == "NFKD") {
    steps.push_back(std::make_unique<Form>(unicode::Form::nfkd));
  } else if (type == "Lowercase") {
    steps.push_back(std::make_unique<Lowercase>());
  } else if (type == "Strip") {
    auto s = std::make_unique<Strip>();
    s->left = flag_of(node, "strip_left", true, type);
    s->right = flag_of(node, "strip_right", true, type);
    steps.push_back(std::move(s));
  } else if (type == "StripAccents") {
    steps.push_back(std::make_unique<StripAccents>());
  } else if (type == "Replace") {
    const Json& pattern = member(node, "pattern", where);
    std::string content = text_of(member(node, "content", where), where + ".content");
    // The object must have exactly one key; one with both String and Regex is refused below.
    if (pattern.is_object() && pattern.size() == 1 && pattern.contains("String")) {
      const std::string text = text_of(pattern["String"], "Replace.pattern.String");
      auto r = Regex::literal(text);
      if (!r) refuse("Replace 的 pattern " + named(text) + " 用不了（" + r.error() + "）");
      steps.push_back(std::make_unique<Replace>(std::move(r.value()), std::move(content)));
    } else if (pattern.is_object() && pattern.size() == 1 && pattern.contains("Regex")) {
      const std::string source = text_of(pattern["Regex"], "Replace.pattern.Regex");
      auto r = Regex::compile(source);
      if (!r) refuse("不支持 Replace 的正则表达式 " + named(source) + "（" + r.error() + "）");
      steps.push_back(std::make_unique<Replace>(std::move(r.value()), std::move(content)));
    } else {
      refuse("Replace 的 pattern 应是 String 或 Regex");
    }
  } else if (type == "Prepend") {
    steps.push_back(std::make_unique<Prepend>(text_of(member(node, "prepend", where), "Prepend.prepend")));
  } else if (type == "Precompiled") {
    const Json& map = member(node, "precompiled_charsmap", where);
    // A null map adds no step, while a missing member is refused by the line above.
    if (map.is_null()) return;
    auto parsed = Charsmap::from_base64(text_of(map, where + ".precompiled_charsmap"));
    if (!parsed) refuse(parsed.error());
    steps.push_back(std::make_unique<Precompiled>(std::move(parsed.value())));
  } else {
    refuse("不支持的 normalizer 类型 " + named(type));
  }
}

}  // namespace

Normalizers read_normalizers(const Json& node) {
  Normalizers steps;
  read_into(node, steps, "normalizer", 0);
  return steps;
}

// For "Été" with a head of 2 and a Bert step with all flags set, the front "É" becomes "e" and the
// head becomes 1.
std::string normalize_with(const Normalizers& steps, std::string text, std::size_t& head) {
  for (const auto& step : steps) {
    if (text.empty()) break;
    bool at_start = head > 0;
    std::string front;
    if (at_start) {
      front = text.substr(0, head);
      // The flag from the run on the front alone is thrown away; only the run on the whole text
      // decides whether the start was lost.
      bool ignored = true;
      step->normalize(front, ignored);
    }
    step->normalize(text, at_start);
    if (!at_start || text.empty()) {
      head = 0;
    } else if (!front.empty()) {
      // A step may make more of the front alone than of the whole text, so the head is capped at
      // the text's length.
      head = std::min(front.size(), text.size());
    } else {
      // The front came out empty although the step did not report a loss. If the step keeps the
      // start, the first character of the new text becomes the head; otherwise there is none.
      head = step->keeps_start_when_emptied() ? utf8::char_length(static_cast<unsigned char>(text[0])) : 0;
    }
  }
  return text;
}

}  // namespace kq::align
