#include "lib/open_url.h"

#include "shell/opener.h"

namespace kq {

Result<void> open_url(std::string_view url) {
  if (url.size() < 8 || url.substr(0, 8) != "https://") return Error{std::string(kOnlyHttps)};
  return shell::open_with_default_handler(url);
}

}  // namespace kq
