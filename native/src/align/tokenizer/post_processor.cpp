/*
 * Reads a "post_processor" definition into templates and uses them to put special ids around the
 * ids of one text. Each template holds fixed ids and exactly one empty place for the ids made so
 * far, so in a Sequence a later processor wraps the result of an earlier one. Because of that
 * single place, the count of fixed ids taken once in read is just what apply adds.
 */
#include "align/tokenizer/post_processor.h"

namespace kq::align {

using namespace json_read;

namespace {

// Only the id is used; the text must be a string but is not compared with any vocabulary.
std::int64_t pair_id(const Json& node, const char* key, const std::string& type) {
  const Json& pair = member(node, key, type);
  if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) refuse(type + "." + key + " 应是 [文字, id]");
  return id_of(pair[1], type + "." + key);
}

}  // namespace

PostProcessor PostProcessor::read(const Json& node) {
  PostProcessor p;
  p.read_into(node, 0);
  for (const Template& t : p.steps_) {
    // has_value() adds 1 for a fixed id and 0 for the text's place.
    for (const auto& item : t) p.added_ += item.has_value();
  }
  return p;
}

void PostProcessor::read_into(const Json& node, int depth) {
  if (node.is_null()) return;
  if (depth > kMaxNesting) refuse("post_processor 的 Sequence 嵌套太深");
  const std::string type = type_of(node, "post_processor");
  if (type == "Sequence") {
    const Json& list = member(node, "processors", type);
    if (!list.is_array()) refuse("Sequence.processors 应是数组");
    for (const Json& item : list) read_into(item, depth + 1);
  } else if (type == "RobertaProcessing" || type == "BertProcessing") {
    // With cls 101 and sep 102, the ids 7, 8 become 101, 7, 8, 102.
    steps_.push_back({pair_id(node, "cls", type), std::nullopt, pair_id(node, "sep", type)});
  } else if (type == "ByteLevel") {
    // Trims offsets only.
  } else if (type == "TemplateProcessing") {
    const Json& specials = member(node, "special_tokens", type);
    if (!specials.is_object()) refuse("TemplateProcessing.special_tokens 应是对象");
    const Json& items = member(node, "single", type);
    if (!items.is_array()) refuse("TemplateProcessing.single 应是数组");
    Template single;
    bool has_sequence = false;
    for (const Json& item : items) {
      if (item.is_object() && item.size() == 1 && item.contains("Sequence")) {
        const std::string id = text_of(member(item["Sequence"], "id", "Sequence"), "Sequence.id");
        // A second A would insert the text's ids twice and make the count of added ids wrong.
        if (id != "A" || has_sequence) refuse("TemplateProcessing.single 只能含一个序列 A");
        has_sequence = true;
        single.push_back(std::nullopt);
      } else if (item.is_object() && item.size() == 1 && item.contains("SpecialToken")) {
        const std::string name = text_of(member(item["SpecialToken"], "id", "SpecialToken"), "SpecialToken.id");
        // The ids come from this table of the definition; the name serves only as the key to it.
        auto it = specials.find(name);
        if (it == specials.end() || !it->is_object()) refuse("TemplateProcessing 的特殊词 " + named(name) + " 没有定义");
        const Json& ids = member(*it, "ids", "TemplateProcessing.special_tokens");
        if (!ids.is_array()) refuse("TemplateProcessing.special_tokens 的 ids 应是数组");
        // One special token may stand for several ids, kept in their order; an empty list adds
        // none.
        for (const Json& id : ids) single.push_back(id_of(id, "TemplateProcessing.special_tokens.ids"));
      } else {
        refuse("看不懂 TemplateProcessing.single 的一项");
      }
    }
    if (!has_sequence) refuse("TemplateProcessing.single 里没有序列 A");
    steps_.push_back(std::move(single));
  } else {
    refuse("不支持的 post_processor 类型 " + named(type));
  }
}

std::vector<std::int64_t> PostProcessor::apply(std::vector<std::int64_t> body) const {
  for (const Template& t : steps_) {
    std::vector<std::int64_t> ids;
    ids.reserve(body.size() + t.size());
    for (const auto& item : t) {
      if (item) ids.push_back(*item);
      else ids.insert(ids.end(), body.begin(), body.end());
    }
    // The result is the body of the next template: 1, text, 2 followed by 3, text, 4 turns 9 into
    // 3, 1, 9, 2, 4.
    body = std::move(ids);
  }
  return body;
}

}  // namespace kq::align
