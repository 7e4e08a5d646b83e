/*
 * Splits a word into vocabulary pieces in two passes over one table indexed by byte offset. The
 * forward pass keeps, for each offset it reaches, the best-scoring way to get there; the backward
 * pass follows the stored starts from the end of the word and emits ids in reverse. A piece's id
 * is its position in the vocabulary, which is why the ids the trie returns can index the score
 * table directly. The JSON reader checks the shape of the vocabulary and the range of the unknown
 * id before it builds the model.
 */
#include "align/tokenizer/unigram.h"

#include <algorithm>
#include <cstdio>

#include "align/tokenizer/utf8.h"

namespace kq::align {
namespace {
constexpr double kUnknownPenalty = 10.0;
}

Unigram::Unigram(std::vector<std::pair<std::string, double>> vocab, std::optional<std::int32_t> unk_id,
                 bool byte_fallback)
    : unk_id_(unk_id), byte_fallback_(byte_fallback) {
  std::vector<std::pair<std::string, std::int32_t>> entries;
  entries.reserve(vocab.size());
  scores_.reserve(vocab.size());
  double lowest = vocab.empty() ? 0.0 : vocab.front().second;
  for (std::size_t id = 0; id < vocab.size(); ++id) {
    lowest = std::min(lowest, vocab[id].second);
    scores_.push_back(vocab[id].second);
    entries.emplace_back(std::move(vocab[id].first), static_cast<std::int32_t>(id));
  }
  // With scores -2 and -7.5, an unknown character costs -17.5.
  unk_score_ = lowest - kUnknownPenalty;
  pieces_ = ByteTrie(std::move(entries));
  // Names use two upper-case hex digits, so byte 10 is looked up as "<0x0A>"; a byte without such
  // a piece gets -1.
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    byte_ids_[b] = pieces_.find(name);
  }
}

Result<void> Unigram::tokenize(std::string_view word, std::vector<std::int64_t>& ids) const {
  struct Best {
    double score = 0;
    std::int32_t id = -1;
    std::size_t start = 0;
    bool reached = false;
  };
  const std::size_t size = word.size();
  std::vector<Best> best(size + 1);
  best[0].reached = true;
  const auto offer = [&](std::size_t end, std::size_t start, std::int32_t id, double score) {
    Best& b = best[end];
    // Ties keep the earlier (shorter) candidate.
    if (!b.reached || score > b.score) b = {score, id, start, true};
  };
  for (std::size_t start = 0; start < size;) {
    // Clamped so that a character cut short at the end of the word cannot index past the table.
    const std::size_t char_len = std::min(utf8::char_length(static_cast<unsigned char>(word[start])), size - start);
    const double here = best[start].score;
    bool whole_char = false;
    pieces_.prefixes(word.substr(start), [&](std::size_t length, std::int32_t id) {
      offer(start + length, start, id, here + scores_[static_cast<std::size_t>(id)]);
      if (length == char_len) whole_char = true;
    });
    // A longer match is not enough: without a step of exactly one character the next offset could
    // stay unreached, and its score would mean nothing. Failing here leaves `ids` untouched.
    if (!whole_char) {
      if (!unk_id_) return Error{"分词表没有 unk_id，却遇到了词表里没有的字符"};
      offer(start + char_len, start, *unk_id_, here + unk_score_);
    }
    start += char_len;
  }

  // Walk back from the end; consecutive unknown tokens become one, which keeps the unknown id
  // unless the joined text happens to be a piece of its own.
  const std::size_t first = ids.size();
  std::size_t run_end = 0;  // end of the run of unknown tokens being walked, 0 for none
  const auto close_run = [&](std::size_t run_start) {
    if (run_end == 0) return;
    const std::string_view run = word.substr(run_start, run_end - run_start);
    run_end = 0;
    if (const std::int32_t piece = pieces_.find(run); piece >= 0) {
      ids.push_back(piece);
      return;
    }
    if (byte_fallback_ &&
        std::all_of(run.begin(), run.end(), [&](char b) { return byte_ids_[static_cast<unsigned char>(b)] >= 0; })) {
      // Pushed last to first: the whole result is reversed below.
      for (auto it = run.rbegin(); it != run.rend(); ++it) ids.push_back(byte_ids_[static_cast<unsigned char>(*it)]);
      return;
    }
    // A run is opened only when an unknown id exists, so the dereference holds.
    ids.push_back(*unk_id_);
  };
  std::size_t end = size;
  while (end > 0) {
    const Best& b = best[end];
    if (unk_id_ && b.id == *unk_id_) {
      if (run_end == 0) run_end = end;
    } else {
      // Ids are collected back to front, so the run to the right of this piece has to go in before
      // it.
      close_run(end);
      ids.push_back(b.id);
    }
    end = b.start;
  }
  // A run that reaches the start of the word has no known piece before it to close it.
  close_run(0);
  // Only the ids of this word are turned round; those the caller already had stay in place.
  std::reverse(ids.begin() + static_cast<std::ptrdiff_t>(first), ids.end());
  return {};
}

std::unique_ptr<Model> read_unigram(json_read::Json& node) {
  using namespace json_read;
  Json& vocab = member(node, "vocab", "model");
  if (!vocab.is_array() || vocab.empty()) refuse("model.vocab 应是非空数组");
  std::vector<std::pair<std::string, double>> pieces;
  pieces.reserve(vocab.size());
  for (Json& entry : vocab) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number()) {
      refuse("model.vocab 的每一项应是 [文字, 分数]");
    }
    pieces.emplace_back(std::move(entry[0].get_ref<std::string&>()), entry[1].get<double>());
  }
  // The texts have been moved out, so the rest of the DOM array is released before the trie is
  // built.
  vocab = Json();
  std::optional<std::int32_t> unk;
  if (const Json* id_node = optional_member(node, "unk_id")) {
    const std::int64_t id = id_of(*id_node, "model.unk_id");
    if (static_cast<std::size_t>(id) >= pieces.size()) refuse("model.unk_id 超出了词表");
    unk = static_cast<std::int32_t>(id);
  }
  const bool byte_fallback = flag_of(node, "byte_fallback", false, "model");
  return std::make_unique<Unigram>(std::move(pieces), unk, byte_fallback);
}

}  // namespace kq::align
