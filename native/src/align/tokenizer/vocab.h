// A vocabulary of tokens with ids as WordPiece and BPE models store it in tokenizer.json: an
// object from token to id.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "align/tokenizer/byte_trie.h"
#include "align/tokenizer/json_read.h"

namespace kq::align {

struct Vocab {
  ByteTrie tokens;
  std::size_t size = 0;
};

inline Vocab read_vocab(json_read::Json& node, const char* where) {
  using namespace json_read;
  Json& vocab = const_cast<Json&>(member(node, "vocab", where));
  if (!vocab.is_object()) refuse(std::string(where) + ".vocab 应是对象（词 → id）");
  std::vector<std::pair<std::string, std::int32_t>> entries;
  entries.reserve(vocab.size());
  for (auto& [token, id] : vocab.items()) {
    entries.emplace_back(token, static_cast<std::int32_t>(id_of(id, std::string(where) + ".vocab")));
  }
  vocab = Json();  // the DOM's copy is no longer needed
  Vocab v;
  v.size = entries.size();
  v.tokens = ByteTrie(std::move(entries));
  return v;
}

}  // namespace kq::align
