// The model of tokenizer.json, read from its "model" member: it turns one pre-tokenized piece
// into token ids. Understood: WordPiece, BPE and Unigram.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "align/tokenizer/json_read.h"
#include "shell/result.h"

namespace kq::align {

class Model {
 public:
  virtual ~Model() = default;
  // Appends the ids of `piece` (not empty) to `ids`; fails where the library fails (an unknown
  // character and no unknown token to stand for it).
  virtual Result<void> tokenize(std::string_view piece, std::vector<std::int64_t>& ids) const = 0;
  // The id of a token of the vocabulary, or -1.
  virtual std::int32_t id_of(std::string_view token) const = 0;
  virtual std::size_t vocab_size() const = 0;
};

// Reads the model; strings are moved out of `node` to save a copy of large vocabularies.
std::unique_ptr<Model> read_model(json_read::Json& node);

std::unique_ptr<Model> read_wordpiece(json_read::Json& node);
std::unique_ptr<Model> read_bpe(json_read::Json& node);
std::unique_ptr<Model> read_unigram(json_read::Json& node);

}  // namespace kq::align
