#include "lib/open_url.h"

#include "lib/relay_settings.h"
#include "shell/opener.h"

namespace kq {

Result<void> open_url(std::string_view url) {
  if (url.size() < 8 || url.substr(0, 8) != "https://") return Error{std::string(kOnlyHttps)};
  // The key left the environment at start-up; the handler is started without it all the same.
  return shell::open_with_default_handler(url, {relay::kAccessKeyVariable});
}

}  // namespace kq
