// The set of files the user has just picked in the import panel. The page may read each of them
// once (read_import); nothing else on the machine is readable through it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Which file a path named when it was picked (the file a symbolic link led to then).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;  // false when the path named no file at pick time
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names now, following symbolic links.
FileIdentity identity_of(const std::string& path);

class Picked {
 public:
  // Records the paths of one pick, each with the identity of its file now, under one hold of the
  // lock; a path already present stays once (with its newer identity). Returns the paths that
  // were not present before.
  std::vector<std::string> add(const std::vector<std::string>& paths);

  // Removes the path if present and returns the identity it was picked with. Two callers racing
  // for one path: exactly one of them gets it.
  std::optional<FileIdentity> take(std::string_view path);

  // Forgets every pick (the page that was told of them is gone).
  void clear();

  bool contains(std::string_view path) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, FileIdentity, PathHash, PathEqual> paths_;
};

}  // namespace kq::menu
