#include "lib/relay/key_mask.h"

namespace kq::relay {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where "Bearer" and its blanks start when they come right before `at`; else `at`.
std::size_t bearer_start(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i > 0 && text[i - 1] == ' ') --i;
  constexpr std::string_view kBearer = "bearer";
  if (i == at || i < kBearer.size()) return at;
  for (std::size_t k = 0; k < kBearer.size(); ++k) {
    if (lower(text[i - kBearer.size() + k]) != kBearer[k]) return at;
  }
  return i - kBearer.size();
}

}  // namespace

std::string KeyMask::mask(std::string text) const {
  if (key_.empty()) return text;
  std::size_t found = text.find(key_);
  if (found == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // text before this is in `out` already
  const std::string_view view(text);
  for (; found != std::string::npos; found = text.find(key_, copied)) {
    const std::size_t start = std::max(bearer_start(view, found), copied);
    out.append(view.substr(copied, start - copied));
    out.append(kKeyMask);
    copied = found + key_.size();
  }
  out.append(view.substr(copied));
  return out;
}

}  // namespace kq::relay
