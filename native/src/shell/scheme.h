// The app's own scheme kq://app: page assets from the catalogue and the IPC endpoint (internal).
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/gobject_ptr.h"
#include "shell/invoke.h"

namespace kq::shell {

struct AppCore;

inline constexpr const char* kScheme = "kq";
inline constexpr const char* kAppUrl = "kq://app/index.html";

// What the scheme does with a command request that passed its checks: parses the body (on the
// worker pool when it is large) and routes the command on the main thread. Every outcome, a
// command's exception included, is an answer through `resolver`.
void parse_and_route(std::shared_ptr<AppCore> core, std::string name, bool json, GBytesPtr body,
                     Resolver resolver);

// Registers the scheme on `context` (secure and CORS-enabled, not local).
void register_app_scheme(AppCore& core, WebKitWebContext* context);

}  // namespace kq::shell
