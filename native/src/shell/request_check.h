// Checks that decide whether a request to the app's scheme may run a command (pure functions).
#pragma once

#include <cstddef>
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

// The command name of an IPC path (after "/__ipc/"), percent-decoded; nullopt for a bad escape,
// a NUL or a name that is not valid UTF-8.
std::optional<std::string> command_name_for(std::string_view encoded);

// Page-supplied JSON nested deeper than this is refused while it is read: reading, copying and
// writing nested values recurses, and a deep enough value ends the process.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Whether a request's Content-Type names `media_type` (compared without case; parameters such as
// "; charset=utf-8" are ignored).
bool has_media_type(const char* content_type, std::string_view media_type);

// The Content-Type for an asset path, by its extension (application/octet-stream when unknown).
std::string_view content_type_for(std::string_view path);

// The catalogue path for a request path: percent-decoded, "/" meaning "/index.html".
// nullopt for a path that does not decode to valid UTF-8 or holds a NUL.
std::optional<std::string> asset_path_for(std::string_view request_path);

}  // namespace kq::shell
