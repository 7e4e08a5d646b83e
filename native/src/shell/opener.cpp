/*
 * Launches the desktop's default handler for an address and turns a GLib failure into a Result.
 */
#include "shell/opener.h"

#include <gio/gio.h>

#include <string>

#include "shell/gobject_ptr.h"

namespace kq::shell {

Result<void> open_with_default_handler(std::string_view url, std::initializer_list<const char*> withheld) {
  // GLib needs a terminated string, which a string_view does not promise.
  const std::string text(url);
  GObjectPtr<GAppLaunchContext> launch(g_app_launch_context_new());
  // Changes only the environment given to the launched program, not this process's own.
  for (const char* name : withheld) g_app_launch_context_unsetenv(launch.get(), name);
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), launch.get(), &raw)) {
    GErrorPtr error(raw);
    return Error{error ? std::string(error->message) : std::string("无法打开这个地址")};
  }
  return {};
}

}  // namespace kq::shell
