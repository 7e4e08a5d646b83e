// WordPiece: a word is cut greedily into the longest vocabulary tokens from its start, the
// pieces after the first looked up with the continuing-subword prefix; a word that cannot be
// cut this way, or that is longer than max_input_chars_per_word characters, is the unknown token.
#include <string>

#include "align/tokenizer/model.h"
#include "align/tokenizer/utf8.h"
#include "align/tokenizer/vocab.h"

namespace kq::align {
namespace {

using namespace json_read;

class WordPiece final : public Model {
 public:
  Vocab vocab;
  std::string unk_token = "[UNK]";
  std::string prefix = "##";
  std::size_t max_chars = 100;

  Result<void> tokenize(std::string_view word, std::vector<std::int64_t>& ids) const override {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < word.size(); i += utf8::char_length(static_cast<unsigned char>(word[i]))) ++chars;
    if (chars > max_chars) return unknown(ids);
    const std::size_t first = ids.size();
    // Pieces after the first are looked up from the node of the prefix on.
    const std::uint32_t after_prefix = vocab.tokens.walk(prefix);
    for (std::size_t start = 0; start < word.size();) {
      std::size_t longest = 0;
      std::int32_t id = -1;
      vocab.tokens.prefixes(
          word.substr(start), [&](std::size_t length, std::int32_t value) { longest = length, id = value; },
          start > 0 ? after_prefix : ByteTrie::kRoot);
      if (id < 0) {
        ids.resize(first);
        return unknown(ids);
      }
      ids.push_back(id);
      start += longest;
    }
    return {};
  }

  std::int32_t id_of(std::string_view token) const override { return vocab.tokens.find(token); }
  std::size_t vocab_size() const override { return vocab.size; }

 private:
  Result<void> unknown(std::vector<std::int64_t>& ids) const {
    const std::int32_t unk = vocab.tokens.find(unk_token);
    if (unk < 0) return Error{"WordPiece 的词表里没有未知词 " + named(unk_token)};
    ids.push_back(unk);
    return {};
  }
};

}  // namespace

std::unique_ptr<Model> read_wordpiece(Json& node) {
  auto m = std::make_unique<WordPiece>();
  m->unk_token = text_or(node, "unk_token", "[UNK]", "WordPiece");
  m->prefix = text_or(node, "continuing_subword_prefix", "##", "WordPiece");
  if (const Json* max = optional_member(node, "max_input_chars_per_word")) {
    if (!max->is_number_unsigned()) refuse("WordPiece.max_input_chars_per_word 应是非负整数");
    m->max_chars = max->get<std::size_t>();
  }
  m->vocab = read_vocab(node, "model");
  return m;
}

}  // namespace kq::align
