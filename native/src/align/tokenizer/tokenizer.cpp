/*
 * Builds a tokenizer from its JSON description and turns text into token ids. Both parse and load
 * end in from_json, which fills one Definition that encoding then only reads. Text is split around
 * added tokens, normalized, split again, cut into pieces and given to the model; encode and
 * encode_batch then add the special tokens through the post-processor. Failures come back as an
 * Error rather than as partial ids.
 */
#include "align/tokenizer/tokenizer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "align/tokenizer/added_tokens.h"
#include "align/tokenizer/json_read.h"
#include "align/tokenizer/model.h"
#include "align/tokenizer/normalizers.h"
#include "align/tokenizer/post_processor.h"
#include "align/tokenizer/pre_tokenizers.h"
#include "align/tokenizer/utf8.h"

namespace kq::align {

using namespace json_read;

struct Tokenizer::Definition {
  Normalizers normalizer;
  PreTokenizers pre_tokenizer;
  std::unique_ptr<Model> model;
  AddedTokens added;
  PostProcessor post;
  std::int64_t pad_id = 1;
};

Tokenizer::Tokenizer(std::unique_ptr<Definition> definition) : d_(std::move(definition)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

// The readers report trouble by throwing; both kinds of exception are turned into an Error here.
// The model is required, the other members are optional and leave their stage at its default.
Result<Tokenizer> Tokenizer::from_json(Json& root) {
  try {
    if (!root.is_object()) refuse("顶层应是对象");
    auto d = std::make_unique<Definition>();
    d->model = read_model(member(root, "model", "tokenizer.json"));
    if (const Json* n = optional_member(root, "normalizer")) d->normalizer = read_normalizers(*n);
    if (const Json* p = optional_member(root, "pre_tokenizer")) d->pre_tokenizer = read_pre_tokenizers(*p);
    if (const Json* p = optional_member(root, "post_processor")) d->post = PostProcessor::read(*p);
    // Comes after the model and the normalizer because reading the added tokens uses both.
    if (const Json* a = optional_member(root, "added_tokens")) d->added.read(*a, *d->model, d->normalizer);

    d->pad_id = 1;
    // Ids start at 0, so a negative result means "not found" and 0 is a usable padding id. An
    // added token takes precedence over a vocabulary entry.
    if (const std::int64_t added = d->added.id_of("<pad>"); added >= 0) {
      d->pad_id = added;
    } else if (const std::int32_t in_vocab = d->model->id_of("<pad>"); in_vocab >= 0) {
      d->pad_id = in_vocab;
    }
    return Tokenizer(std::move(d));
  } catch (const Refused& r) {
    return Error{r.what};
  } catch (const Json::exception& e) {
    return Error{std::string("格式不对（") + e.what() + "）"};
  }
}

Result<Tokenizer> Tokenizer::parse(std::string_view json_text) {
  Json root;
  try {
    root = Json::parse(json_text);
  } catch (const Json::exception& e) {
    return Error{std::string("不是有效的 JSON（") + e.what() + "）"};
  }
  return from_json(root);
}

Result<Tokenizer> Tokenizer::load(const std::filesystem::path& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    // errno is saved at once, since building the message may call library functions that change
    // it.
    const int code = errno;
    if (code == ENOENT) return Error{"没有文件 " + path.string()};
    return Error{"打不开 " + path.string() + "（" + std::strerror(code) + "）"};
  }
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return Error{"读不完 " + path.string() + "（" + ec.message() + "）"};
  // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
  // exactly kMaxFileBytes passes.
  if (size > kMaxFileBytes) {
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.1f MB", static_cast<double>(size) / (1 << 20));
    return Error{std::string("分词表文件太大（") + figure + "，最多 64 MB）"};
  }
  // Read into one buffer of the file's size; it is freed as soon as the tree is built, and the
  // tree as soon as the tokenizer is.
  std::string text(static_cast<std::size_t>(size), '\0');
  if (size > 0 && std::fread(text.data(), 1, text.size(), file.get()) != text.size()) {
    return Error{"读不完 " + path.string()};
  }
  file.reset();
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::exception& e) {
    return Error{std::string("不是有效的 JSON（") + e.what() + "）"};
  }
  // Swapping with a temporary really releases the buffer, where clear() would keep its capacity
  // while the tokenizer is being built.
  std::string().swap(text);
  return from_json(root);
}

std::int64_t Tokenizer::pad_id() const { return d_->pad_id; }

Result<std::vector<std::int64_t>> Tokenizer::encode_text(std::string_view text) const {
  if (!utf8::valid(text)) return Error{"文字不是有效的 UTF-8"};
  std::vector<std::int64_t> ids;
  std::vector<Piece> pieces;
  // Only the first character stands where the text begins.
  const std::size_t first = text.empty() ? 0 : utf8::char_length(static_cast<unsigned char>(text[0]));
  for (Segment& outer : d_->added.split_raw(text, first)) {
    // An id of 0 or more marks an added token, which skips normalization, pre-tokenization and the
    // model. A negative id marks ordinary text that goes on to the next stage.
    if (outer.id >= 0) {
      ids.push_back(outer.id);
      continue;
    }
    std::size_t head = outer.head;
    const std::string normalized = normalize_with(d_->normalizer, std::move(outer.text), head);
    for (Segment& inner : d_->added.split_normalized(normalized, head)) {
      if (inner.id >= 0) {
        ids.push_back(inner.id);
        continue;
      }
      pieces.clear();
      pieces.push_back({std::move(inner.text), inner.head});
      // Order matters: each step cuts the pieces left by the one before it.
      for (const auto& step : d_->pre_tokenizer) step->split(pieces);
      for (const Piece& piece : pieces) {
        if (piece.text.empty()) continue;
        // The model appends to the same vector as the added tokens, which keeps the ids in text
        // order. One failing piece fails the whole text.
        if (auto done = d_->model->tokenize(piece.text, ids); !done) return Error{done.error()};
      }
    }
  }
  return ids;
}

Result<std::vector<std::int64_t>> Tokenizer::encode(std::string_view text) const {
  auto body = encode_text(text);
  if (!body) return body;
  return d_->post.apply(std::move(body.value()));
}

Result<EncodedBatch> Tokenizer::encode_batch(std::span<const std::string> texts) const {
  // Has to come before the subtraction below, which is unsigned and would wrap to a huge number.
  if (d_->post.added() > kMaxTokens) return Error{"分词表的特殊词比 128 个还多，放不下文字"};
  const std::size_t room = kMaxTokens - d_->post.added();
  std::vector<std::vector<std::int64_t>> rows;
  rows.reserve(texts.size());
  std::size_t longest = 0;
  for (const std::string& text : texts) {
    auto body = encode_text(text);
    if (!body) return Error{body.error()};
    // The cut is made before the special tokens are added, so they are never the ones lost. With
    // added() at 2, room is 126 and a body of 200 ids keeps its first 126.
    if (body.value().size() > room) body.value().resize(room);
    std::vector<std::int64_t> row = d_->post.apply(std::move(body.value()));
    longest = std::max(longest, row.size());
    rows.push_back(std::move(row));
  }
  EncodedBatch batch;
  batch.rows = rows.size();
  batch.length = longest;
  // Everything starts as padding with mask 0, then each row is copied over the front of its slot.
  // Rows of 3 and 5 ids give length 5 and 10 entries: the first row fills 0 to 2 and leaves 3 and
  // 4 as padding, the second starts at 5. An empty batch gives zero rows and length 0.
  batch.ids.assign(batch.rows * longest, d_->pad_id);
  batch.attention_mask.assign(batch.rows * longest, 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::copy(rows[i].begin(), rows[i].end(), batch.ids.begin() + static_cast<std::ptrdiff_t>(i * longest));
    std::fill_n(batch.attention_mask.begin() + static_cast<std::ptrdiff_t>(i * longest), rows[i].size(), 1);
  }
  return batch;
}

}  // namespace kq::align
