// The post-processor of tokenizer.json, read from its "post_processor" member: the special
// tokens put around the ids of one text. Understood: BertProcessing, RobertaProcessing,
// ByteLevel (which changes no id), TemplateProcessing (its single-sequence template) and
// Sequence; null for none.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "align/tokenizer/json_read.h"

namespace kq::align {

class PostProcessor {
 public:
  static PostProcessor read(const json_read::Json& node);

  // How many special tokens apply() adds.
  std::size_t added() const { return added_; }
  std::vector<std::int64_t> apply(std::vector<std::int64_t> body) const;

 private:
  // One template per processor, in order: special ids, with the text's place marked by nullopt.
  using Template = std::vector<std::optional<std::int64_t>>;
  void read_into(const json_read::Json& node, int depth);
  std::vector<Template> steps_;
  std::size_t added_ = 0;
};

}  // namespace kq::align
