// The AI gateway relay's two settings, read once at start-up (run) and kept as managed state of
// the application: `app.state<kq::relay::RelaySettings>()`.
// The base address comes from the build (CMake cache variable KQ_GATEWAY_BASE_ADDRESS) and may be
// overridden by the environment variable of the same name; the access key comes only from the
// environment variable KQ_GATEWAY_ACCESS_KEY (none is built in), which is removed from the process
// environment as it is read, so no child process (the web view's, a URL handler) inherits it.
// The key is a secret: it goes into the gateway request's authorization header and nowhere else.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace kq::relay {

inline constexpr const char* kBaseAddressVariable = "KQ_GATEWAY_BASE_ADDRESS";
inline constexpr const char* kAccessKeyVariable = "KQ_GATEWAY_ACCESS_KEY";

struct SettingError {
  std::string text;  // one line, Chinese; never holds the access key
};

// A setting's text, or why it cannot be used.
using Setting = std::variant<std::string, SettingError>;

struct RelaySettings {
  Setting base_address;  // a checked https origin (see origin_host)
  Setting access_key;    // printable ASCII only, so it cannot split a header line
};

// Checks an https origin: "https://" + host (optionally ":port", not 0), no user info, path,
// query, fragment, percent escape or trailing "/". Returns the host as the user is shown it
// ("host" or "host:port").
Setting origin_host(std::string_view base_address);

// Reads both settings from the environment (the base address falling back to the build default)
// and removes the access key's variable from the environment. Call once, at start-up, before any
// other thread or child process exists: changing the environment is not thread-safe.
RelaySettings take_relay_settings();

// The host of the base address, for the page's note on where page images go.
Setting gateway_host(const RelaySettings& settings);

}  // namespace kq::relay
