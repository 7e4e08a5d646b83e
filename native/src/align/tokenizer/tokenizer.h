// A reader of the Hugging Face tokenizer.json format and the encoder it describes, giving the ids
// the tokenizer library gives. The pipeline has a file for each stage: added_tokens (split out
// first), normalizers, pre_tokenizers, the model (wordpiece, bpe, unigram) and post_processor;
// each lists what it understands, and anything else is refused by name.
// The file's own truncation and padding are replaced by ours: at most kMaxTokens tokens per text,
// special tokens included, cut at the end; right padding to the longest text of a batch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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

  // Files larger than this are refused before they are read.
  static constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

  // Reads a tokenizer.json text. The error says what was not understood (without a prefix).
  static Result<Tokenizer> parse(std::string_view json_text);
  // Reads the file (refused when larger than kMaxFileBytes); the error is without a prefix too.
  static Result<Tokenizer> load(const std::filesystem::path& path);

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
  static Result<Tokenizer> from_json(nlohmann::json& root);
  Result<std::vector<std::int64_t>> encode_text(std::string_view text) const;  // without special tokens
  std::unique_ptr<Definition> d_;
};

}  // namespace kq::align
