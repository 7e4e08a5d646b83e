#include "shell/opener.h"

#include <gio/gio.h>

#include <string>

#include "shell/gobject_ptr.h"

namespace kq::shell {

Result<void> open_with_default_handler(std::string_view url) {
  const std::string text(url);
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) {
    GErrorPtr error(raw);
    return Error{error ? std::string(error->message) : std::string("无法打开这个地址")};
  }
  return {};
}

}  // namespace kq::shell
