#include "shell/resource_dir.h"

#include <cstdlib>
#include <system_error>

namespace kq::shell {
namespace {

std::filesystem::path from_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

}  // namespace

Result<std::filesystem::path> resource_dir(std::string_view identifier) {
  if (auto dir = from_env("KQ_RESOURCE_DIR"); !dir.empty()) return dir;

  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path beside = exe.parent_path() / "resources";
    if (std::filesystem::is_directory(beside, ec)) return beside;
  }

  std::filesystem::path data = from_env("XDG_DATA_HOME");
  if (data.empty() || data.is_relative()) {  // a relative XDG_DATA_HOME is to be ignored
    const std::filesystem::path home = from_env("HOME");
    if (home.empty() || home.is_relative()) return Error{"找不到应用的资源目录"};
    data = home / ".local/share";
  }
  return data / std::string(identifier) / "resources";
}

}  // namespace kq::shell
