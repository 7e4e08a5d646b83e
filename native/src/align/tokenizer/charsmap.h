// The "Precompiled" normaliser of tokenizer.json: a SentencePiece character map, stored as base64 of
//   [u32 little-endian trie size in bytes][double-array trie of u32 units][NUL-ended replacements]
// Normalising replaces, from left to right, the longest prefix of the rest of the text that the
// trie knows with its replacement; a character that starts no rule is kept as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace kq::align {

class Charsmap {
 public:
  // From the decoded bytes; an empty map normalises nothing. Errors name what is malformed.
  static Result<Charsmap> parse(std::string_view bytes);
  static Result<Charsmap> from_base64(std::string_view base64);

  std::string normalize(std::string_view text) const;

 private:
  // Length of the longest rule that is a prefix of `text` (0 for none) and its replacement.
  std::size_t longest_rule(std::string_view text, std::string_view& replacement) const;

  std::vector<std::uint32_t> units_;
  std::string replacements_;
};

}  // namespace kq::align
