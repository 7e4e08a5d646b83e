// The added tokens of tokenizer.json: texts matched before the model, leftmost and longest
// first. Those marked normalized are matched on the normalised text, the others on the text as
// given. lstrip and rstrip take the white space beside a match into it; a single_word token
// counts only where no word character (\w) touches it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "align/tokenizer/byte_trie.h"
#include "align/tokenizer/json_read.h"
#include "align/tokenizer/model.h"
#include "align/tokenizer/normalizers.h"

namespace kq::align {

struct AddedToken {
  std::string content;
  std::int64_t id = 0;
  bool lstrip = false, rstrip = false, single_word = false, normalized = false, special = false;
};

// A stretch of text between added tokens (id < 0), or an added token.
struct Segment {
  std::string text;
  std::int64_t id = -1;
  std::size_t head = 0;  // length of the front that stands at the start of the whole text
};

class AddedTokens {
 public:
  // The ids are those the library gives: a token's id in the model's vocabulary, else the next
  // free one after the vocabulary and the tokens before it.
  void read(const json_read::Json& node, const Model& model, const Normalizers& normalizer);

  // The id of an added token's content, or -1.
  std::int64_t id_of(std::string_view content) const;

  std::vector<Segment> split_raw(std::string_view text, std::size_t head) const { return split(text, head, raw_); }
  std::vector<Segment> split_normalized(std::string_view text, std::size_t head) const {
    return split(text, head, normalized_);
  }

 private:
  std::vector<Segment> split(std::string_view text, std::size_t head, const ByteTrie& trie) const;
  std::vector<AddedToken> tokens_;
  ByteTrie raw_;         // on the text as given
  ByteTrie normalized_;  // on the normalised text
};

}  // namespace kq::align
