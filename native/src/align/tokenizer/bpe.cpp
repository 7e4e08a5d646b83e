// BPE: a word starts as its characters (with the continuing-subword prefix on all but the
// first and the end-of-word suffix on the last), characters outside the vocabulary become byte
// tokens <0xAB> (byte_fallback) or the unknown token (runs of them fused into one with
// fuse_unk), and then the pair of neighbours with the lowest merge rank is merged, the leftmost
// of equal ranks first, until no pair has a merge. Dropout is not applied: ids stay the same
// from one call to the next.
#include <cstdio>
#include <optional>
#include <algorithm>
#include <string>

#include "align/tokenizer/flat_map.h"
#include "align/tokenizer/model.h"
#include "align/tokenizer/utf8.h"
#include "align/tokenizer/vocab.h"

namespace kq::align {
namespace {

using namespace json_read;

struct MergeTarget {
  std::uint32_t rank;
  std::int32_t id;
};

std::uint64_t pair_key(std::int32_t a, std::int32_t b) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}

class Bpe final : public Model {
 public:
  Vocab vocab;
  FlatMap<MergeTarget> merges;
  std::optional<std::string> unk_token, prefix, suffix;
  bool fuse_unk = false, byte_fallback = false, ignore_merges = false;
  std::int32_t byte_ids[256];

  Result<void> tokenize(std::string_view word, std::vector<std::int64_t>& ids) const override {
    if (ignore_merges) {
      if (const std::int32_t id = vocab.find(word); id >= 0) {
        ids.push_back(id);
        return {};
      }
    }
    struct Symbol {
      std::int32_t id;
      std::int32_t prev, next;
      std::size_t len;
    };
    // Scratch space kept from one word to the next.
    thread_local std::vector<Symbol> symbols;
    thread_local std::string s;
    symbols.clear();
    const auto add = [&](std::int32_t id, std::size_t len) {
      const auto at = static_cast<std::int32_t>(symbols.size());
      symbols.push_back({id, at - 1, at + 1, len});
    };
    struct Pending {
      bool waiting = false;
      std::int32_t id = 0;
      std::size_t len = 0;
    } unk;  // the unknown token waiting to be added
    for (std::size_t i = 0; i < word.size();) {
      const std::size_t n = std::min(utf8::char_length(static_cast<unsigned char>(word[i])), word.size() - i);
      const bool first = i == 0, last = i + n == word.size();
      s.clear();
      if (!first && prefix) s += *prefix;
      s.append(word.substr(i, n));
      if (last && suffix) s += *suffix;
      i += n;
      if (const std::int32_t id = vocab.find(s); id >= 0) {
        if (unk.waiting) add(unk.id, unk.len), unk.waiting = false;
        add(id, n);
        continue;
      }
      if (byte_fallback) {
        bool all = true;
        for (char b : s) all = all && byte_ids[static_cast<unsigned char>(b)] >= 0;
        if (all) {
          for (char b : s) add(byte_ids[static_cast<unsigned char>(b)], 1);
          continue;
        }
      }
      if (!unk_token) continue;  // without an unknown token the character is dropped
      const std::int32_t unk_id = vocab.find(*unk_token);
      if (unk_id < 0) return Error{"BPE 的词表里没有未知词 " + named(*unk_token)};
      if (unk.waiting && fuse_unk) {
        unk.len += n;
      } else {
        if (unk.waiting) add(unk.id, unk.len);
        unk = {true, unk_id, n};
      }
    }
    if (unk.waiting) add(unk.id, unk.len);
    if (!symbols.empty()) symbols.back().next = -1;

    struct Candidate {
      std::uint32_t rank;
      std::size_t pos;
      std::int32_t id;
      bool operator<(const Candidate& o) const { return rank != o.rank ? rank > o.rank : pos > o.pos; }
    };
    thread_local std::vector<Candidate> queue;  // a heap: the lowest rank, then the leftmost, on top
    queue.clear();
    const auto push = [](const Candidate& c) {
      queue.push_back(c);
      std::push_heap(queue.begin(), queue.end());
    };
    const auto merge_of = [&](std::int32_t a, std::int32_t b) -> const MergeTarget* {
      return merges.find(pair_key(a, b));
    };
    for (std::size_t k = 0; k + 1 < symbols.size(); ++k) {
      if (const MergeTarget* m = merge_of(symbols[k].id, symbols[k + 1].id)) push({m->rank, k, m->id});
    }
    while (!queue.empty()) {
      std::pop_heap(queue.begin(), queue.end());
      const Candidate top = queue.back();
      queue.pop_back();
      Symbol& here = symbols[top.pos];
      if (here.len == 0 || here.next < 0) continue;
      const auto next_pos = static_cast<std::size_t>(here.next);
      const Symbol right = symbols[next_pos];
      const MergeTarget* now = merge_of(here.id, right.id);
      if (!now || now->id != top.id) continue;  // stale: one side changed since it was queued
      here.id = top.id;
      here.len += right.len;
      here.next = right.next;
      symbols[next_pos].len = 0;
      if (right.next >= 0 && static_cast<std::size_t>(right.next) < symbols.size()) {
        symbols[static_cast<std::size_t>(right.next)].prev = static_cast<std::int32_t>(top.pos);
      }
      if (here.prev >= 0) {
        if (const MergeTarget* m = merge_of(symbols[static_cast<std::size_t>(here.prev)].id, here.id)) {
          push({m->rank, static_cast<std::size_t>(here.prev), m->id});
        }
      }
      if (here.next >= 0 && static_cast<std::size_t>(here.next) < symbols.size()) {
        if (const MergeTarget* m = merge_of(here.id, symbols[static_cast<std::size_t>(here.next)].id)) {
          push({m->rank, top.pos, m->id});
        }
      }
    }
    for (const Symbol& sym : symbols) {
      if (sym.len != 0) ids.push_back(sym.id);
    }
    return {};
  }

  std::int32_t id_of(std::string_view token) const override { return vocab.find(token); }
  std::size_t vocab_size() const override { return vocab.size; }
};

std::optional<std::string> optional_text(const Json& node, const char* key) {
  const Json* v = optional_member(node, key);
  if (!v) return std::nullopt;
  return text_of(*v, std::string("BPE.") + key);
}

}  // namespace

std::unique_ptr<Model> read_bpe(Json& node) {
  auto m = std::make_unique<Bpe>();
  m->unk_token = optional_text(node, "unk_token");
  m->prefix = optional_text(node, "continuing_subword_prefix");
  m->suffix = optional_text(node, "end_of_word_suffix");
  m->fuse_unk = flag_of(node, "fuse_unk", false, "BPE");
  m->byte_fallback = flag_of(node, "byte_fallback", false, "BPE");
  m->ignore_merges = flag_of(node, "ignore_merges", false, "BPE");
  if (const Json* dropout = optional_member(node, "dropout"); dropout && !dropout->is_number()) {
    refuse("BPE.dropout 应是数字");
  }
  m->vocab = read_vocab(node, "model");
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    m->byte_ids[b] = m->vocab.find(name);
  }

  Json& merges = member(node, "merges", "model");
  if (!merges.is_array()) refuse("model.merges 应是数组");
  const std::size_t prefix_length = m->prefix ? m->prefix->size() : 0;
  m->merges.reserve(merges.size());
  std::uint32_t rank = 0;
  for (const Json& item : merges) {
    std::string a, b;
    if (item.is_string()) {
      // The older form "a b"; lines of a merges file's "#version" header are skipped.
      const std::string& line = item.get_ref<const std::string&>();
      if (line.starts_with("#version")) continue;
      const std::size_t space = line.find(' ');
      if (space == std::string::npos || line.find(' ', space + 1) != std::string::npos) {
        refuse("model.merges 的第 " + std::to_string(rank + 1) + " 项应是用一个空格隔开的两个词");
      }
      a = line.substr(0, space);
      b = line.substr(space + 1);
    } else if (item.is_array() && item.size() == 2 && item[0].is_string() && item[1].is_string()) {
      a = item[0].get<std::string>();
      b = item[1].get<std::string>();
    } else {
      refuse("model.merges 的每一项应是 \"a b\" 或 [\"a\", \"b\"]");
    }
    const std::int32_t a_id = m->vocab.find(a), b_id = m->vocab.find(b);
    if (a_id < 0) refuse("BPE 的合并规则里有词表外的词 " + named(a));
    if (b_id < 0) refuse("BPE 的合并规则里有词表外的词 " + named(b));
    if (b.size() < prefix_length) refuse("BPE 的合并规则里的词 " + named(b) + " 比前缀还短");
    const std::string joined = a + b.substr(prefix_length);
    const std::int32_t id = m->vocab.find(joined);
    if (id < 0) refuse("BPE 的合并规则里有词表外的词 " + named(joined));
    m->merges.set(pair_key(a_id, b_id), {rank, id});  // a pair given twice keeps its last rank
    ++rank;
  }
  merges = Json();
  return m;
}

}  // namespace kq::align
