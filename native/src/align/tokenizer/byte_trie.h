// A read-only trie over byte strings, each key carrying a value, walked along a text to find
// every key that is a prefix of it (the vocabulary lookups of the tokenizer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kq::align {

class ByteTrie {
 public:
  ByteTrie() = default;
  // Keys may repeat: the last value given for a key is kept. Empty keys are ignored.
  explicit ByteTrie(std::vector<std::pair<std::string, std::int32_t>> entries);

  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  static constexpr std::uint32_t kRoot = 0;

  // Calls found(length, value) for every key that is a prefix of `text`, shortest first; with
  // `from`, for every key that is the key of that node (see walk) followed by a prefix of `text`.
  template <class Found>
  void prefixes(std::string_view text, Found&& found, std::uint32_t from = kRoot) const {
    if (nodes_.empty() || from == kNone) return;
    std::uint32_t node = from;
    for (std::size_t i = 0; i < text.size(); ++i) {
      node = child(node, static_cast<unsigned char>(text[i]));
      if (node == kNone) return;
      if (nodes_[node].value >= 0) found(i + 1, nodes_[node].value);
    }
  }

  // The node reached by the bytes of `key`, or kNone.
  std::uint32_t walk(std::string_view key) const;

  // The value of the key equal to `text`, or -1.
  std::int32_t find(std::string_view text) const;

  bool empty() const { return nodes_.size() <= 1; }

 private:
  struct Node {
    std::int32_t value = -1;
    std::uint32_t first_edge = 0;  // edges of a node are contiguous and sorted by byte
    std::uint32_t edge_count = 0;
  };
  struct Edge {
    unsigned char byte;
    std::uint32_t node;
  };

  std::uint32_t child(std::uint32_t node, unsigned char byte) const {
    if (node == kRoot) return root_[byte];
    const Node& n = nodes_[node];
    const Edge* e = edges_.data() + n.first_edge;
    // Short edge lists (nearly all) are searched in a row, long ones by halving.
    if (n.edge_count <= 8) {
      for (std::uint32_t k = 0; k < n.edge_count; ++k) {
        if (e[k].byte == byte) return e[k].node;
      }
      return kNone;
    }
    return search(n, byte);
  }
  std::uint32_t search(const Node& n, unsigned char byte) const;

  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::vector<std::uint32_t> root_;  // the root's children by byte: most walks start there
};

}  // namespace kq::align
