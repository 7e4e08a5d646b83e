/*
 * Reads the added tokens, gives each an id, and cuts texts at the places where they match. read
 * fills tokens_ and then builds two tries whose values are indexes into it, so tokens_ must not
 * change order or size without rebuilding them. split scans a text against one trie and returns
 * plain stretches and tokens in text order.
 */
#include "align/tokenizer/added_tokens.h"

#include <algorithm>
#include <map>

#include "align/tokenizer/unicode.h"
#include "align/tokenizer/utf8.h"

namespace kq::align {

using namespace json_read;

void AddedTokens::read(const Json& node, const Model& model, const Normalizers& normalizer) {
  if (node.is_null()) return;
  if (!node.is_array()) refuse("added_tokens 应是数组");
  std::map<std::string, std::int64_t, std::less<>> ids;
  const auto vocab_size = static_cast<std::int64_t>(model.vocab_size());
  for (const Json& item : node) {
    if (!item.is_object()) refuse("added_tokens 的每一项应是对象");
    AddedToken t;
    t.content = text_of(member(item, "content", "added_tokens"), "added_tokens.content");
    // The entry's own id is read but not kept; t.id is chosen below. The qualifier is needed
    // because the member id_of hides the function of json_read.
    json_read::id_of(member(item, "id", "added_tokens"), "added_tokens.id");
    t.single_word = flag_of(item, "single_word", false, "added_tokens");
    t.lstrip = flag_of(item, "lstrip", false, "added_tokens");
    t.rstrip = flag_of(item, "rstrip", false, "added_tokens");
    t.special = flag_of(item, "special", false, "added_tokens");
    t.normalized = flag_of(item, "normalized", !t.special, "added_tokens");
    if (t.content.empty()) continue;
    if (auto known = ids.find(t.content); known != ids.end()) {
      t.id = known->second;
    } else if (const std::int32_t in_vocab = model.id_of(t.content); in_vocab >= 0) {
      t.id = in_vocab;
    } else {
      std::int64_t highest = -1;
      for (const auto& [content, id] : ids) highest = std::max(highest, id);
      // With a vocabulary of 100, the first token outside it gets 100 and the next 101. If the
      // only earlier token has id 7, from the vocabulary, the new one still gets 100.
      t.id = highest < 0 ? vocab_size : (highest >= vocab_size || vocab_size == 0 ? highest + 1 : vocab_size);
    }
    ids[t.content] = t.id;
    // A later entry with the same content replaces the earlier one.
    std::erase_if(tokens_, [&](const AddedToken& old) { return old.content == t.content; });
    tokens_.push_back(std::move(t));
  }
  std::vector<std::pair<std::string, std::int32_t>> raw, normalized;
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    const AddedToken& t = tokens_[i];
    if (t.normalized) {
      // The content is normalised like the text it will be compared with. If two contents become
      // equal this way, ByteTrie keeps the later one.
      normalized.emplace_back(normalize_with(normalizer, t.content), static_cast<std::int32_t>(i));
    } else {
      raw.emplace_back(t.content, static_cast<std::int32_t>(i));
    }
  }
  raw_ = ByteTrie(std::move(raw));
  normalized_ = ByteTrie(std::move(normalized));
}

std::int64_t AddedTokens::id_of(std::string_view content) const {
  // Compares the content as given, not its normalised form.
  for (const AddedToken& t : tokens_) {
    if (t.content == content) return t.id;
  }
  return -1;
}

namespace {

char32_t char_before(std::string_view text, std::size_t end) {
  // `end` must be above 0, or the subtraction wraps; the callers check this first. The loop then
  // backs over UTF-8 continuation bytes to the lead byte.
  std::size_t back = end - 1;
  while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
  std::size_t n = 0;
  return utf8::decode(text, back, n);
}

}  // namespace

std::vector<Segment> AddedTokens::split(std::string_view text, std::size_t head, const ByteTrie& trie) const {
  std::vector<Segment> out;
  const auto plain = [&](std::size_t begin, std::size_t end) {
    if (end > begin) {
      // With head 5, a piece from 3 to 9 has a head of 2; a piece starting at 5 or later has 0.
      out.push_back({std::string(text.substr(begin, end - begin)), -1, begin < head ? std::min(end, head) - begin : 0});
    }
  };
  if (trie.empty()) {
    plain(0, text.size());
    return out;
  }
  std::size_t taken = 0;  // everything before this is in `out`
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 0;
    std::int32_t which = -1;
    // The last key reported wins, so the longest match depends on prefixes reporting shorter keys
    // first.
    trie.prefixes(text.substr(i), [&](std::size_t n, std::int32_t v) { length = n, which = v; });
    if (which < 0) {
      // Moves by a whole character, so no match is tried from the middle of one.
      i += utf8::char_length(static_cast<unsigned char>(text[i]));
      continue;
    }
    const AddedToken& token = tokens_[static_cast<std::size_t>(which)];
    std::size_t start = i, stop = i + length;
    if (token.single_word) {
      std::size_t n = 0;
      const bool word_before = start > 0 && unicode::is_word(char_before(text, start));
      const bool word_after = stop < text.size() && unicode::is_word(utf8::decode(text, stop, n));
      if (word_before || word_after) {
        i = stop;  // the search goes on after the match, as if it had not been one
        continue;
      }
    }
    if (token.lstrip) {
      // Stops at `taken`, so white space already given to an earlier token is not emitted twice.
      while (start > taken && unicode::is_white_space(char_before(text, start))) {
        std::size_t back = start - 1;
        while (back > taken && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
        start = back;
      }
    }
    if (token.rstrip) {
      while (stop < text.size()) {
        std::size_t n = 0;
        if (!unicode::is_white_space(utf8::decode(text, stop, n))) break;
        stop += n;
      }
    }
    // In "hi <m> yo", a token "<m>" with lstrip and rstrip gives "hi", " <m> " and "yo".
    plain(taken, start);
    out.push_back({std::string(text.substr(start, stop - start)), token.id, 0});
    // Trie keys are never empty, so `stop` lies past the old `i` and the scan moves on.
    taken = i = stop;
  }
  plain(taken, text.size());
  return out;
}

}  // namespace kq::align
