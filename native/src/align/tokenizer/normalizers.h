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
  // Whether the text still begins where it began when its first characters are mapped to nothing
  // (the library's Precompiled map records no offset for them).
  virtual bool keeps_start_when_emptied() const { return false; }
};

using Normalizers = std::vector<std::unique_ptr<Normalizer>>;

// Understood: BertNormalizer, NFC, NFD, NFKC, NFKD, Lowercase, Strip, StripAccents, Replace
// (String or Regex), Prepend, Precompiled and Sequence; null for none.
Normalizers read_normalizers(const json_read::Json& node);

// `head` is the length of the text's front that stands where the whole text starts (0 when the
// text does not begin there); it is carried through the steps as the library carries offsets: a
// step's head is what the step makes of the head alone, or 0 when characters at the front are
// removed.
std::string normalize_with(const Normalizers& steps, std::string text, std::size_t& head);
inline std::string normalize_with(const Normalizers& steps, std::string text) {
  std::size_t head = 0;
  return normalize_with(steps, std::move(text), head);
}

}  // namespace kq::align
