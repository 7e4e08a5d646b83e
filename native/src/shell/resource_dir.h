// The application's resource directory (read-only files that ship beside the program, such as the
// embedding model in its folder "align"):
//   KQ_RESOURCE_DIR when set and not empty;
//   else the folder "resources" beside the executable, when there is one;
//   else $XDG_DATA_HOME/<identifier>/resources ($XDG_DATA_HOME defaulting to ~/.local/share).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace kq::shell {

// Fails with "找不到应用的资源目录" when none of the three can be made out.
Result<std::filesystem::path> resource_dir(std::string_view identifier);

// The same choice from given values (empty for unset).
struct ResourcePlaces {
  std::string resource_dir_variable;  // KQ_RESOURCE_DIR
  std::filesystem::path executable_dir;
  std::string xdg_data_home;
  std::string home;
};
Result<std::filesystem::path> resource_dir(const ResourcePlaces& places, std::string_view identifier);

}  // namespace kq::shell
