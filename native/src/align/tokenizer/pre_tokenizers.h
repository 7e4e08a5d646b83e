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
  // Length of the front that stands where the whole text begins (the library's original offset
  // 0); 0 when the piece begins elsewhere.
  std::size_t head = 0;
  bool at_start() const { return head > 0; }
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
