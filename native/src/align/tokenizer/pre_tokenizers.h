// The pre-tokenizers of tokenizer.json, read from its "pre_tokenizer" member: each cuts the
// pieces of text it is given into smaller ones (a Sequence is flattened into its steps).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "align/tokenizer/json_read.h"

namespace kq::align {

struct Piece {
  std::string text;
  bool at_start = false;  // begins where the whole text begins
};

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  virtual void split(std::vector<Piece>& pieces) const = 0;
};

using PreTokenizers = std::vector<std::unique_ptr<PreTokenizer>>;

// Understood: BertPreTokenizer, Whitespace, WhitespaceSplit, Punctuation, Digits, ByteLevel,
// Split (String or Regex, every behaviour, inverted or not), Metaspace and Sequence; null for none.
PreTokenizers read_pre_tokenizers(const json_read::Json& node);

}  // namespace kq::align
