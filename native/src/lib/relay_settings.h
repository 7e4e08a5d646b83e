// The AI gateway relay's two settings. The base address comes from the build (CMake cache variable
// KQ_GATEWAY_BASE_ADDRESS) and may be overridden by the environment variable of the same name; the
// access key comes only from the environment variable KQ_GATEWAY_ACCESS_KEY (none is built in).
// The key is a secret: it goes into the gateway request's authorization header and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kq::relay {

struct SettingError {
  std::string text;  // one line, Chinese; never holds the access key
};

// Checks an https origin: "https://" + host (optionally ":port"), no user info, path, query,
// fragment or trailing "/". Returns the host as shown to the user ("host" or "host:port").
std::variant<std::string, SettingError> origin_host(std::string_view base_address);

// The base address in force (environment over build default), checked as origin_host does.
std::variant<std::string, SettingError> gateway_base_address();

// The access key from the environment.
std::variant<std::string, SettingError> gateway_access_key();

// The host of the base address, for the page's note on where page images go.
std::variant<std::string, SettingError> gateway_host();

}  // namespace kq::relay
