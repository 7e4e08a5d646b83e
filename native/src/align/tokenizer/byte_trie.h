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

  // Calls found(length, value) for every key that is a prefix of `text`, shortest first.
  template <class Found>
  void prefixes(std::string_view text, Found&& found) const {
    if (nodes_.empty()) return;
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      node = child(node, static_cast<unsigned char>(text[i]));
      if (node == kNone) return;
      if (nodes_[node].value >= 0) found(i + 1, nodes_[node].value);
    }
  }

  // The value of the key equal to `text`, or -1.
  std::int32_t find(std::string_view text) const;

  bool empty() const { return nodes_.size() <= 1; }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  struct Node {
    std::int32_t value = -1;
    std::uint32_t first_edge = 0;  // edges of a node are contiguous and sorted by byte
    std::uint32_t edge_count = 0;
  };
  struct Edge {
    unsigned char byte;
    std::uint32_t node;
  };

  std::uint32_t child(std::uint32_t node, unsigned char byte) const;

  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
};

}  // namespace kq::align
