// The normalisers of tokenizer.json, read from its "normalizer" member. A Sequence is flattened
// into the list of its steps.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "align/tokenizer/json_read.h"

namespace kq::align {

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  // `at_start` (the text begins where the whole text begins) turns false when characters at the
  // front are removed: the library then no longer counts the rest as the start of the text.
  virtual void normalize(std::string& text, bool& at_start) const = 0;
};

using Normalizers = std::vector<std::unique_ptr<Normalizer>>;

// Understood: BertNormalizer, NFC, NFD, NFKC, NFKD, Lowercase, Strip, StripAccents, Replace
// (String or Regex), Prepend, Precompiled and Sequence; null for none.
Normalizers read_normalizers(const json_read::Json& node);

std::string normalize_with(const Normalizers& steps, std::string text, bool& at_start);
inline std::string normalize_with(const Normalizers& steps, std::string text) {
  bool at_start = true;
  return normalize_with(steps, std::move(text), at_start);
}

}  // namespace kq::align
