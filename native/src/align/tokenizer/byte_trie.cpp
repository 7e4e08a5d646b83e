#include "align/tokenizer/byte_trie.h"

#include <algorithm>

namespace kq::align {

ByteTrie::ByteTrie(std::vector<std::pair<std::string, std::int32_t>> entries) {
  std::erase_if(entries, [](const auto& e) { return e.first.empty(); });
  // After a stable sort, equal keys stay in input order: the last of a run wins.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // Built breadth-first from the sorted keys, so each node's edges are contiguous and sorted.
  struct Pending {
    std::size_t begin, end, depth;  // keys [begin, end) share this node's prefix of `depth` bytes
    std::uint32_t node;
  };
  nodes_.push_back({});
  std::vector<Pending> level{{0, entries.size(), 0, 0}};
  while (!level.empty()) {
    std::vector<Pending> next;
    for (const Pending& p : level) {
      std::size_t i = p.begin;
      // Keys that end here are the node's own value.
      while (i < p.end && entries[i].first.size() == p.depth) nodes_[p.node].value = entries[i++].second;
      nodes_[p.node].first_edge = static_cast<std::uint32_t>(edges_.size());
      while (i < p.end) {
        const auto byte = static_cast<unsigned char>(entries[i].first[p.depth]);
        std::size_t j = i;
        while (j < p.end && static_cast<unsigned char>(entries[j].first[p.depth]) == byte) ++j;
        const auto node = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back({});
        edges_.push_back({byte, node});
        next.push_back({i, j, p.depth + 1, node});
        i = j;
      }
      nodes_[p.node].edge_count = static_cast<std::uint32_t>(edges_.size()) - nodes_[p.node].first_edge;
    }
    level = std::move(next);
  }
  root_.assign(256, kNone);
  for (std::uint32_t k = 0; k < nodes_[0].edge_count; ++k) root_[edges_[k].byte] = edges_[k].node;
}

std::uint32_t ByteTrie::search(const Node& n, unsigned char byte) const {
  const Edge* begin = edges_.data() + n.first_edge;
  const Edge* end = begin + n.edge_count;
  const Edge* it = std::lower_bound(begin, end, byte, [](const Edge& e, unsigned char b) { return e.byte < b; });
  return it != end && it->byte == byte ? it->node : kNone;
}

std::uint32_t ByteTrie::walk(std::string_view key) const {
  if (nodes_.empty()) return kNone;
  std::uint32_t node = kRoot;
  for (char c : key) {
    node = child(node, static_cast<unsigned char>(c));
    if (node == kNone) return kNone;
  }
  return node;
}

std::int32_t ByteTrie::find(std::string_view text) const {
  const std::uint32_t node = walk(text);
  return node == kNone ? -1 : nodes_[node].value;
}

}  // namespace kq::align
