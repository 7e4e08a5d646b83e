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
    if (values_.empty() || from == kNone) return;
    std::uint32_t node = from;
    for (std::size_t i = 0; i < text.size(); ++i) {
      node = child(node, static_cast<unsigned char>(text[i]));
      if (node == kNone) return;
      if (values_[node] >= 0) found(i + 1, values_[node]);
    }
  }

  // The node reached by the bytes of `key`, or kNone.
  std::uint32_t walk(std::string_view key) const;

  // The value of the key equal to `text`, or -1.
  std::int32_t find(std::string_view text) const;

  bool empty() const { return values_.size() <= 1; }

 private:
  // Nodes are numbered breadth-first, so the children of a node are the nodes first_child_[n] to
  // first_child_[n + 1] - 1, in the order of their bytes: 9 bytes a node.
  std::uint32_t child(std::uint32_t node, unsigned char byte) const {
    if (node == kRoot) return root_[byte];
    const std::uint32_t begin = first_child_[node], end = first_child_[node + 1];
    // Short lists (nearly all) are searched in a row, long ones by halving.
    if (end - begin <= 8) {
      for (std::uint32_t k = begin; k < end; ++k) {
        if (labels_[k] == byte) return k;
      }
      return kNone;
    }
    return search(begin, end, byte);
  }
  std::uint32_t search(std::uint32_t begin, std::uint32_t end, unsigned char byte) const;

  std::vector<std::int32_t> values_;         // the value of the key ending at each node, or -1
  std::vector<unsigned char> labels_;        // the byte leading to each node
  std::vector<std::uint32_t> first_child_;   // one more than there are nodes
  std::vector<std::uint32_t> root_;          // the root's children by byte: most walks start there
};

}  // namespace kq::align
