// The relay's settings file: $XDG_CONFIG_HOME/io.morrowlane.kestalquob/gateway.json, holding
// {"base_address": "https://…", "access_key": "…"} (either member may be left out). It holds a
// secret, so it is used only when it is a regular file of the user's own that no one else may
// read or write (mode 0600 or stricter).
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "lib/relay_settings.h"

namespace kq::relay {

struct SettingsFile {
  std::optional<std::string> base_address;
  std::optional<std::string> access_key;
};

// The file's path under the user's configuration folder.
std::string settings_file_path();

// The file's settings; an absent file gives none. A file that is not safe to use, or not a JSON
// object of texts, gives a one-line Chinese error naming the file (never the key).
std::variant<SettingsFile, SettingError> read_settings_file(const std::string& path);

}  // namespace kq::relay
