// Keeps the gateway's access key on the native side: every text the relay hands to the page
// (answer bodies, copied headers, stream lines, its own error texts) goes through mask() first,
// since gateways and proxies are known to echo the authorization header back in their answers.
#pragma once

#include <string>
#include <string_view>

namespace kq::relay {

inline constexpr std::string_view kKeyMask = "•••";

class KeyMask {
 public:
  // An empty key masks nothing.
  explicit KeyMask(std::string key = {}) : key_(std::move(key)) {}

  // `text` with each "Bearer <key>" (any case of "Bearer", one or more blanks) and each other
  // occurrence of the key replaced by the mask. A text without the key comes back unchanged.
  // The key is ASCII and the mask replaces whole occurrences only, so valid UTF-8 stays valid.
  std::string mask(std::string text) const;

 private:
  std::string key_;
};

}  // namespace kq::relay
