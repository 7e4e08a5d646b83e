// The "Precompiled" normaliser of tokenizer.json: a SentencePiece character map, stored as base64 of
//   [u32 little-endian trie size in bytes][double-array trie of u32 units][NUL-ended replacements]
// Normalising goes by extended grapheme clusters, as the tokenizer library does: a cluster of
// fewer than 6 bytes that starts a rule is replaced whole by the replacement of the shortest rule
// that is a prefix of it; any other cluster is done one character at a time, each character
// replaced by its shortest rule or kept as it is.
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
  // Whether a rule is a prefix of `text`; `replacement` receives that of the shortest one.
  bool first_rule(std::string_view text, std::string_view& replacement) const;

  std::vector<std::uint32_t> units_;
  std::string replacements_;
};

}  // namespace kq::align
