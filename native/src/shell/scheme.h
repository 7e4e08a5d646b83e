// The app's own scheme kq://app: page assets from the catalogue and the IPC endpoint (internal).
#pragma once

#include <webkit2/webkit2.h>

namespace kq::shell {

struct AppCore;

inline constexpr const char* kScheme = "kq";
inline constexpr const char* kAppUrl = "kq://app/index.html";

// Registers the scheme on `context` (secure and CORS-enabled, not local).
void register_app_scheme(AppCore& core, WebKitWebContext* context);

}  // namespace kq::shell
