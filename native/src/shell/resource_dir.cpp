/*
 * Picks the resource directory by trying the places in order of preference. One overload gathers
 * the environment and the executable's location, the other makes the choice from those values
 * alone, so it can be run with made-up places.
 */
#include "shell/resource_dir.h"

#include <cstdlib>
#include <system_error>

namespace kq::shell {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

Result<std::filesystem::path> resource_dir(const ResourcePlaces& places, std::string_view identifier) {
  namespace fs = std::filesystem;
  // Taken as given, without checking that it exists.
  if (!places.resource_dir_variable.empty()) return fs::path(places.resource_dir_variable);
  std::error_code ec;
  // With the error code, a folder that cannot be examined counts as absent instead of throwing.
  if (!places.executable_dir.empty() && fs::is_directory(places.executable_dir / "resources", ec)) {
    return places.executable_dir / "resources";
  }
  fs::path data = places.xdg_data_home;
  if (data.empty() || data.is_relative()) {  // a relative XDG_DATA_HOME is to be ignored
    const fs::path home = places.home;
    if (home.empty() || home.is_relative()) return Error{"找不到应用的资源目录"};
    data = home / ".local/share";
  }
  return data / std::string(identifier) / "resources";
}

Result<std::filesystem::path> resource_dir(std::string_view identifier) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the empty path skips the folder beside the executable.
  return resource_dir(ResourcePlaces{env("KQ_RESOURCE_DIR"), ec ? std::filesystem::path() : exe.parent_path(),
                                     env("XDG_DATA_HOME"), env("HOME")},
                      identifier);
}

}  // namespace kq::shell
