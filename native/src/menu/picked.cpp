#include "menu/picked.h"

#include <sys/stat.h>

namespace kq::menu {
namespace {

// Walks a path's components the way the set compares them. The root counts as a component of its
// own ("/"), so "/a" and "a" differ; a "." is kept only as the first component of a relative path.
class Components {
 public:
  explicit Components(std::string_view path) : rest_(path) {
    if (!rest_.empty() && rest_.front() == '/') {
      pending_ = "/";
      have_pending_ = true;
    } else if (rest_ == "." || rest_.starts_with("./")) {
      pending_ = ".";
      have_pending_ = true;
      rest_.remove_prefix(1);
    }
  }

  // Next component, or false at the end.
  bool next(std::string_view& out) noexcept {
    if (have_pending_) {
      have_pending_ = false;
      out = pending_;
      return true;
    }
    while (!rest_.empty()) {
      std::size_t start = rest_.find_first_not_of('/');
      if (start == std::string_view::npos) {
        rest_ = {};
        break;
      }
      rest_.remove_prefix(start);
      std::size_t end = rest_.find('/');
      std::string_view part = rest_.substr(0, end);
      rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
      if (part == ".") continue;
      out = part;
      return true;
    }
    return false;
  }

 private:
  std::string_view rest_;
  std::string_view pending_;
  bool have_pending_ = false;
};

}  // namespace

bool same_path(std::string_view a, std::string_view b) noexcept {
  Components ca(a), cb(b);
  std::string_view pa, pb;
  for (;;) {
    bool more_a = ca.next(pa);
    bool more_b = cb.next(pb);
    if (more_a != more_b) return false;
    if (!more_a) return true;
    if (pa != pb) return false;
  }
}

std::size_t path_hash(std::string_view path) noexcept {
  // FNV-1a over the components, each closed by a byte that no component contains.
  std::size_t h = 1469598103934665603ull;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 1099511628211ull;
  };
  Components components(path);
  std::string_view part;
  while (components.next(part)) {
    for (char c : part) mix(static_cast<unsigned char>(c));
    mix('/');
  }
  return h;
}

FileIdentity identity_of(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  return FileIdentity{info.st_dev, info.st_ino, true};
}

std::vector<std::string> Picked::add(const std::vector<std::string>& paths) {
  std::vector<FileIdentity> identities;
  identities.reserve(paths.size());
  for (const auto& path : paths) identities.push_back(identity_of(path));  // outside the lock
  std::vector<std::string> added;
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto [it, inserted] = paths_.insert_or_assign(paths[i], identities[i]);
    if (inserted) added.push_back(paths[i]);
  }
  return added;
}

std::optional<FileIdentity> Picked::take(std::string_view path) {
  std::lock_guard lock(mutex_);
  auto it = paths_.find(path);
  if (it == paths_.end()) return std::nullopt;
  FileIdentity identity = it->second;
  paths_.erase(it);
  return identity;
}

void Picked::clear() {
  std::lock_guard lock(mutex_);
  paths_.clear();
}

bool Picked::contains(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return paths_.find(path) != paths_.end();
}

std::size_t Picked::size() const {
  std::lock_guard lock(mutex_);
  return paths_.size();
}

}  // namespace kq::menu
