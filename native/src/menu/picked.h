// The set of files the user has just picked in the import panel. The page may read each of them
// once (read_import); nothing else on the machine is readable through it.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kq::menu {

// Two paths are the same entry when their component sequences are equal: repeated "/" count as
// one, a trailing "/" and "." components (other than a leading one) are ignored, ".." stays.
// So "/a//b", "/a/b/" and "/a/./b" are one entry, "/a/x/../b" is another, "./a" differs from "a".
bool same_path(std::string_view a, std::string_view b) noexcept;

// A hash consistent with same_path: equal paths hash equally.
std::size_t path_hash(std::string_view path) noexcept;

struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const noexcept { return path_hash(path); }
};

struct PathEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return same_path(a, b); }
};

class Picked {
 public:
  // Records the paths of one pick under one hold of the lock; a path already present stays once.
  void add(const std::vector<std::string>& paths);

  // Removes the path if present; true when it was present. Two callers racing for one path:
  // exactly one of them gets true.
  bool take(std::string_view path);

  bool contains(std::string_view path) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string, PathHash, PathEqual> paths_;
};

}  // namespace kq::menu
