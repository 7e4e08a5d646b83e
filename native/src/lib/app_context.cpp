/*
 * Assembles the start-up context from compile-time configuration and answers whether a window may
 * run a plugin command. The context holds views of the constant tables here and a pointer to the
 * caller's catalogue.
 */
#include "lib/app_context.h"

#include <algorithm>

#include "app_config.h"

namespace kq {
namespace {

namespace cfg = app_config;

// Fields not set here, such as `resizable` and `fullscreen`, keep their WindowConfig defaults.
constexpr WindowConfig kWindows[] = {{
    .label = cfg::kWindowLabel,
    .url = cfg::kWindowUrl,
    .title = cfg::kProductName,
    .width = cfg::kWindowWidth,
    .height = cfg::kWindowHeight,
    .min_width = cfg::kWindowMinWidth,
    .min_height = cfg::kWindowMinHeight,
    .native_file_drop = cfg::kNativeFileDrop,
    .accept_first_click = cfg::kAcceptFirstClick,
    .background_throttling = cfg::kBackgroundThrottling,
}};

// Converts the configured grants at compile time into an array with static lifetime, so the span
// stored in Permissions stays valid after build_app_context returns.
constexpr auto kGrants = [] {
  std::array<CommandGrant, cfg::kGrants.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = {cfg::kGrants[i].window, cfg::kGrants[i].plugin, cfg::kGrants[i].command};
  }
  return out;
}();

}  // namespace

// Matches all three names exactly, with no wildcards; an empty grant list refuses everything.
bool Permissions::allows(std::string_view window, std::string_view plugin, std::string_view command) const {
  return std::any_of(grants.begin(), grants.end(), [&](const CommandGrant& g) {
    return g.window == window && g.plugin == plugin && g.command == command;
  });
}

AppContext build_app_context(const AssetCatalogue& assets) {
  AppContext ctx;
  ctx.config = AppConfig{
      .product_name = cfg::kProductName,
      .binary_name = cfg::kBinaryName,
      .version = cfg::kVersion,
      .identifier = cfg::kIdentifier,
      .package_name = cfg::kPackageName,
      .package_description = cfg::kPackageDescription,
      .frontend_dist = cfg::kFrontendDist,
      .dev_url = cfg::kDevUrl,
      .bundle_icons = cfg::kBundleIcons,
      .content_security_policy = std::nullopt,
      .windows = kWindows,
  };
  ctx.permissions = Permissions{kGrants};
  ctx.default_window_icon = WindowIcon{cfg::kWindowIconSize, cfg::kWindowIconSize, cfg::kWindowIconRgba};
  // Keeps the address, not a copy, so `assets` must outlive the context.
  ctx.assets = &assets;
  return ctx;
}

}  // namespace kq
