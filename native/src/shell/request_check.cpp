/*
 * Turns the raw parts of a request into decisions and names for the scheme handler: whether it may
 * run a command, which command or asset it means, and what type a body or file has. The functions
 * keep no state and depend only on their arguments. Names and paths are decoded once here, so
 * callers work with plain UTF-8 text.
 */
#include "shell/request_check.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "shell/ipc_key.h"

namespace kq::shell {

RequestVerdict check_ipc_request(std::string_view method, const char* origin, const char* page, const char* key,
                                 std::string_view launch_key) {
  if (method != "POST") return RequestVerdict::wrong_method;
  if (origin && std::string_view(origin) != kAppOrigin) return RequestVerdict::foreign_origin;
  if (!origin && !(page && std::string_view(page).rfind("kq://app/", 0) == 0)) return RequestVerdict::foreign_origin;
  if (!key || !keys_equal(key, launch_key)) return RequestVerdict::wrong_key;
  return RequestVerdict::allowed;
}

// "plugin%3Adialog%7Cmessage" becomes "plugin:dialog|message". The copy into `raw` supplies the
// terminating NUL that GLib needs and a view may lack.
std::optional<std::string> command_name_for(std::string_view encoded) {
  const std::string raw(encoded);
  g_autofree char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);  // NULL on "%00" or bad escapes
  if (!decoded || !g_utf8_validate(decoded, -1, nullptr)) return std::nullopt;
  return std::string(decoded);
}

bool has_media_type(const char* content_type, std::string_view media_type) {
  if (!content_type) return false;
  std::string_view value(content_type);
  // Without a ';' find() gives npos and the whole value stays. "Application/JSON ; charset=utf-8"
  // is cut to "Application/JSON " and then trimmed, which matches "application/json".
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Comparing sizes first rules out a mere prefix and keeps the comparison inside both views.
  return value.size() == media_type.size() &&
         g_ascii_strncasecmp(value.data(), media_type.data(), media_type.size()) == 0;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so there is no extension. "/app.min.JS" gives ".js".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string extension(path.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> asset_path_for(std::string_view request_path) {
  const std::string raw(request_path);
  g_autofree char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);  // NULL on "%00" or bad escapes
  if (!decoded || !g_utf8_validate(decoded, -1, nullptr)) return std::nullopt;
  std::string path(decoded);
  // Only the root gets the index page; a folder path such as "/docs/" is returned as it is.
  if (path.empty() || path == "/") return std::string("/index.html");
  return path;
}

}  // namespace kq::shell
