/*
 * Chooses the reader for a model definition by its "type" member and throws Refused for a type it
 * does not know.
 */
#include "align/tokenizer/model.h"

namespace kq::align {

using namespace json_read;

std::unique_ptr<Model> read_model(Json& node) {
  const std::string type = type_of(node, "model");
  if (type == "WordPiece") return read_wordpiece(node);
  if (type == "BPE") return read_bpe(node);
  if (type == "Unigram") return read_unigram(node);
  refuse("不支持的 model 类型 " + named(type) + "（只读 WordPiece、BPE 和 Unigram）");
}

}  // namespace kq::align
