// A reader of the Hugging Face tokenizer.json format for the sentence encoders we load, and the
// encoder it describes. Understood, and nothing else (anything else is refused by name):
//   normalizer      null, Precompiled, Replace (a text, or a run of literal characters with a
//                   count such as " {2,}"), or a Sequence of these
//   pre_tokenizer   null, Metaspace (the older add_prefix_space and the newer prepend_scheme/split
//                   forms), or a Sequence of these
//   model           Unigram without byte fallback
//   post_processor  null, TemplateProcessing or RobertaProcessing (single sequences)
//   added_tokens    split out before normalisation (lstrip, rstrip, normalized)
// The file's own truncation and padding are replaced by ours: at most kMaxTokens tokens per text,
// special tokens included, cut at the end; right padding to the longest text of a batch.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace kq::align {

// A batch of encodings as the model takes it: `rows` texts of `length` tokens each, row after row.
struct EncodedBatch {
  std::size_t rows = 0;
  std::size_t length = 0;
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> attention_mask;  // 1 for a real token, 0 for padding
};

class Tokenizer {
 public:
  static constexpr std::size_t kMaxTokens = 128;

  // Reads a tokenizer.json text. The error says what was not understood (without a prefix).
  static Result<Tokenizer> parse(std::string_view json_text);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // The ids of one text with its special tokens, not cut.
  Result<std::vector<std::int64_t>> encode(std::string_view text) const;

  // Every text cut to kMaxTokens tokens (special tokens included) and padded on the right to the
  // longest of the batch with pad_id().
  Result<EncodedBatch> encode_batch(std::span<const std::string> texts) const;

  // The id of "<pad>" among the added tokens, else in the vocabulary, else 1.
  std::int64_t pad_id() const;

 private:
  struct Definition;
  explicit Tokenizer(std::unique_ptr<Definition> definition);
  Result<std::vector<std::int64_t>> encode_text(std::string_view text) const;  // without special tokens
  std::vector<std::int64_t> with_special_tokens(const std::vector<std::int64_t>& body) const;
  std::unique_ptr<Definition> d_;
};

}  // namespace kq::align
