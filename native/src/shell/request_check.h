// Checks that decide whether a request to the app's scheme may run a command (pure functions).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kq::shell {

inline constexpr std::string_view kAppOrigin = "kq://app";
inline constexpr std::string_view kKeyHeader = "X-KQ-Key";

enum class RequestVerdict { allowed, wrong_method, foreign_origin, wrong_key };

// `origin` and `key` are the request's header values (nullptr when absent), `page` the address of
// the page in the view that sent it. Only a POST from the app's own origin with the launch's key
// passes; the key is compared in constant time. The view sends no Origin header on a same-origin
// request, so an absent Origin passes only while the view shows a page of the app's origin; any
// Origin header must be the app's.
RequestVerdict check_ipc_request(std::string_view method, const char* origin, const char* page, const char* key,
                                 std::string_view launch_key);

// The Content-Type for an asset path, by its extension (application/octet-stream when unknown).
std::string_view content_type_for(std::string_view path);

// The catalogue path for a request path: percent-decoded, "/" meaning "/index.html".
// nullopt for a path that does not decode to valid UTF-8 or holds a NUL.
std::optional<std::string> asset_path_for(std::string_view request_path);

}  // namespace kq::shell
