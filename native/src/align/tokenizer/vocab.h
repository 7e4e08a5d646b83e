// A vocabulary of tokens with ids as WordPiece and BPE models store it in tokenizer.json: an
// object from token to id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "align/tokenizer/byte_trie.h"
#include "align/tokenizer/flat_map.h"
#include "align/tokenizer/json_read.h"
#include "align/tokenizer/utf8.h"

namespace kq::align {

struct Vocab {
  ByteTrie tokens;
  std::size_t size = 0;
  // Tokens of one character, looked up without walking the trie (most lookups of BPE).
  FlatMap<std::int32_t> single;

  std::int32_t find(std::string_view token) const {
    if (!token.empty() && token.size() == utf8::char_length(static_cast<unsigned char>(token[0]))) {
      std::size_t n = 0;
      const std::int32_t* id = single.find(utf8::decode(token, 0, n));
      return id ? *id : -1;
    }
    return tokens.find(token);
  }
};

inline Vocab read_vocab(json_read::Json& node, const char* where) {
  using namespace json_read;
  Json& vocab = member(node, "vocab", where);
  if (!vocab.is_object()) refuse(std::string(where) + ".vocab 应是对象（词 → id）");
  std::vector<std::pair<std::string, std::int32_t>> entries;
  entries.reserve(vocab.size());
  for (auto& [token, id] : vocab.items()) {
    entries.emplace_back(token, static_cast<std::int32_t>(id_of(id, std::string(where) + ".vocab")));
  }
  vocab = Json();  // the DOM's copy is no longer needed
  Vocab v;
  v.size = entries.size();
  for (const auto& [token, id] : entries) {
    if (!token.empty() && token.size() == utf8::char_length(static_cast<unsigned char>(token[0])) && utf8::valid(token)) {
      std::size_t n = 0;
      v.single.set(utf8::decode(token, 0, n), id);  // the last of equal tokens wins, as in the trie
    }
  }
  v.tokens = ByteTrie(std::move(entries));
  return v;
}

}  // namespace kq::align
