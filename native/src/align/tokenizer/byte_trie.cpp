#include "align/tokenizer/byte_trie.h"

#include <algorithm>

namespace kq::align {

ByteTrie::ByteTrie(std::vector<std::pair<std::string, std::int32_t>> entries) {
  std::erase_if(entries, [](const auto& e) { return e.first.empty(); });
  // After a stable sort, equal keys stay in input order: the last of a run wins.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // Built breadth-first from the sorted keys, so each node's children are numbered in a row and
  // in byte order.
  struct Pending {
    std::size_t begin, end, depth;  // keys [begin, end) share this node's prefix of `depth` bytes
    std::uint32_t node;
  };
  values_.push_back(-1);
  labels_.push_back(0);
  std::vector<Pending> level{{0, entries.size(), 0, 0}};
  while (!level.empty()) {
    std::vector<Pending> next;
    for (const Pending& p : level) {
      std::size_t i = p.begin;
      // Keys that end here are the node's own value.
      while (i < p.end && entries[i].first.size() == p.depth) values_[p.node] = entries[i++].second;
      first_child_.push_back(static_cast<std::uint32_t>(values_.size()));
      while (i < p.end) {
        const auto byte = static_cast<unsigned char>(entries[i].first[p.depth]);
        std::size_t j = i;
        while (j < p.end && static_cast<unsigned char>(entries[j].first[p.depth]) == byte) ++j;
        const auto node = static_cast<std::uint32_t>(values_.size());
        values_.push_back(-1);
        labels_.push_back(byte);
        next.push_back({i, j, p.depth + 1, node});
        i = j;
      }
    }
    level = std::move(next);
  }
  first_child_.push_back(static_cast<std::uint32_t>(values_.size()));
  root_.assign(256, kNone);
  for (std::uint32_t k = first_child_[0]; k < first_child_[1]; ++k) root_[labels_[k]] = k;
}

std::uint32_t ByteTrie::search(std::uint32_t begin, std::uint32_t end, unsigned char byte) const {
  const auto* first = labels_.data() + begin;
  const auto* last = labels_.data() + end;
  const auto* it = std::lower_bound(first, last, byte);
  return it != last && *it == byte ? static_cast<std::uint32_t>(it - labels_.data()) : kNone;
}

std::uint32_t ByteTrie::walk(std::string_view key) const {
  if (values_.empty()) return kNone;
  std::uint32_t node = kRoot;
  for (char c : key) {
    node = child(node, static_cast<unsigned char>(c));
    if (node == kNone) return kNone;
  }
  return node;
}

std::int32_t ByteTrie::find(std::string_view text) const {
  const std::uint32_t node = walk(text);
  return node == kNone ? -1 : values_[node];
}

}  // namespace kq::align
