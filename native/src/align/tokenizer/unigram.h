// The Unigram model of tokenizer.json: the best segmentation of a word into vocabulary pieces by
// the sum of their log-probability scores (Viterbi), with unknown characters scored as the lowest
// score minus 10 and runs of them fused into one unknown token (or, with byte_fallback, spelled
// as byte tokens <0xAB> when the vocabulary has all of them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "align/tokenizer/byte_trie.h"
#include "align/tokenizer/model.h"
#include "shell/result.h"

namespace kq::align {

class Unigram final : public Model {
 public:
  Unigram() = default;
  Unigram(std::vector<std::pair<std::string, double>> vocab, std::optional<std::int32_t> unk_id,
          bool byte_fallback = false);

  // Appends the ids of `word` to `ids`. Fails only on a character outside the vocabulary when
  // the model has no unknown token.
  Result<void> tokenize(std::string_view word, std::vector<std::int64_t>& ids) const override;

  // The id of a piece, or -1.
  std::int32_t id_of(std::string_view piece) const override { return pieces_.find(piece); }
  std::size_t vocab_size() const override { return scores_.size(); }

 private:
  ByteTrie pieces_;
  std::vector<double> scores_;
  std::optional<std::int32_t> unk_id_;
  double unk_score_ = 0;
  bool byte_fallback_ = false;
  std::int32_t byte_ids_[256];
};

}  // namespace kq::align
