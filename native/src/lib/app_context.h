// The application context built at start-up: configuration, the page's
// permissions, the default window icon and the asset catalogue.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lib/catalogue.h"

namespace kq {

struct WindowConfig {
  std::string_view label;        // "main"
  std::string_view url;          // "index.html" of the catalogue
  std::string_view title;        // the product name
  int width = 0;                 // 1280
  int height = 0;                // 860
  int min_width = 0;             // 420
  int min_height = 0;            // 480
  bool native_file_drop = false;      // off: drops reach the page as DOM drop events
  bool accept_first_click = true;     // first click on an inactive window reaches the page
  bool background_throttling = false; // disabled: page runs at full speed when hidden
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool fullscreen = false;
  bool always_on_top = false;
};

struct AppConfig {
  std::string_view product_name;         // "青栞书影台"
  std::string_view binary_name;          // "KestalQuob"
  std::string_view version;              // "0.4.0"
  std::string_view identifier;           // "io.morrowlane.kestalquob"
  std::string_view package_name;         // "kestal-quob"
  std::string_view package_description;
  std::string_view frontend_dist;        // "../dist" (input of the packing step)
  std::string_view dev_url;              // development server; unused by release builds
  std::span<const std::string_view> bundle_icons;
  std::optional<std::string_view> content_security_policy;  // none
  std::span<const WindowConfig> windows;  // exactly one: "main"
};

// One granted command. `plugin` names the command's owner: "event" for the
// shell's core event commands, "dialog" for the native-dialog plugin.
struct CommandGrant {
  std::string_view window;
  std::string_view plugin;
  std::string_view command;
};

// Deny by default: only the listed grants are allowed. The program's own
// commands are not plugin commands and are not checked against this list.
struct Permissions {
  std::span<const CommandGrant> grants;
  bool allows(std::string_view window, std::string_view plugin, std::string_view command) const;
};

struct WindowIcon {
  int width = 0;   // 32
  int height = 0;  // 32
  std::span<const std::uint8_t> rgba;  // width*height*4 = 4096 bytes, straight alpha, row-major
};

struct AppContext {
  AppConfig config;
  Permissions permissions;
  WindowIcon default_window_icon;
  const AssetCatalogue* assets = nullptr;

  const WindowConfig& main_window() const { return config.windows.front(); }
};

// Pure construction from static data; cannot fail.
AppContext build_app_context(const AssetCatalogue& assets);

}  // namespace kq
