/*
 * Splits a word into vocabulary pieces with the highest total score. The constructor separates
 * pieces from scores, so an id is both a trie value and an index into the score table. tokenize
 * then runs forward over the word, recording the best way to reach each byte offset, and walks
 * those records back from the end to emit ids. An empty word adds nothing.
 */
#include "align/tokenizer/unigram.h"

#include <algorithm>

#include "align/tokenizer/utf8.h"

namespace kq::align {
namespace {
constexpr double kUnknownPenalty = 10.0;
}

Unigram::Unigram(std::vector<std::pair<std::string, double>> vocab, std::optional<std::int32_t> unk_id)
    : unk_id_(unk_id) {
  std::vector<std::pair<std::string, std::int32_t>> entries;
  entries.reserve(vocab.size());
  scores_.reserve(vocab.size());
  // Seeded from the first score, since a start of 0 would hide an all-negative vocabulary's true
  // minimum. With a lowest score of -12.5, an unknown character costs -22.5.
  double lowest = vocab.empty() ? 0.0 : vocab.front().second;
  for (std::size_t id = 0; id < vocab.size(); ++id) {
    lowest = std::min(lowest, vocab[id].second);
    scores_.push_back(vocab[id].second);
    entries.emplace_back(std::move(vocab[id].first), static_cast<std::int32_t>(id));
  }
  unk_score_ = lowest - kUnknownPenalty;
  pieces_ = ByteTrie(std::move(entries));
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
  // Starts are visited in ascending order and a later offer must score strictly higher, so a tie
  // at the same end keeps the longest last piece.
  const auto offer = [&](std::size_t end, std::size_t start, std::int32_t id, double score) {
    Best& b = best[end];
    // Ties keep the earlier (shorter) candidate.
    if (!b.reached || score > b.score) b = {score, id, start, true};
  };
  for (std::size_t start = 0; start < size;) {
    const std::size_t char_len = std::min(utf8::char_length(static_cast<unsigned char>(word[start])), size - start);
    const double here = best[start].score;
    bool whole_char = false;
    pieces_.prefixes(word.substr(start), [&](std::size_t length, std::int32_t id) {
      offer(start + length, start, id, here + scores_[static_cast<std::size_t>(id)]);
      if (length == char_len) whole_char = true;
    });
    // Without a piece for exactly this character, the unknown step keeps the next character
    // boundary reachable. Failing here leaves `ids` untouched, because nothing is appended before
    // the walk back.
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
    const std::int32_t piece = pieces_.find(word.substr(run_start, run_end - run_start));
    ids.push_back(piece >= 0 ? piece : *unk_id_);
    run_end = 0;
  };
  std::size_t end = size;
  while (end > 0) {
    const Best& b = best[end];
    if (unk_id_ && b.id == *unk_id_) {
      if (run_end == 0) run_end = end;
    } else {
      // A known piece ending at `end` marks where the unknown run to its right begins, so that run
      // is emitted first to keep the backward order.
      close_run(end);
      ids.push_back(b.id);
    }
    end = b.start;
  }
  close_run(0);
  // Reverses just the ids added by this call, keeping those of earlier words in place.
  std::reverse(ids.begin() + static_cast<std::ptrdiff_t>(first), ids.end());
  return {};
}

}  // namespace kq::align
