// Where the application's resource directory is looked for.
#include "shell/resource_dir.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace kq::shell {
namespace {

namespace fs = std::filesystem;

TEST(ResourceDir, VariableThenBesideTheExecutableThenTheDataFolder) {
  std::string pattern = (fs::temp_directory_path() / "kq-res-XXXXXX").string();
  const fs::path with = mkdtemp(pattern.data());
  fs::create_directory(with / "resources");
  const fs::path without = with / "resources";  // a folder with no "resources" of its own
  const std::string id = "io.morrowlane.kestalquob";
  struct Case {
    const char* what;
    ResourcePlaces places;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"variable first", {"/opt/kq", with, "/data", "/home/u"}, "/opt/kq"},
      {"beside the executable", {"", with, "/data", "/home/u"}, (with / "resources").string()},
      {"XDG_DATA_HOME", {"", without, "/data", "/home/u"}, "/data/" + id + "/resources"},
      {"relative XDG_DATA_HOME ignored", {"", without, "data", "/home/u"}, "/home/u/.local/share/" + id + "/resources"},
      {"home only", {"", "", "", "/home/u"}, "/home/u/.local/share/" + id + "/resources"},
      {"nothing at all", {"", "", "", ""}, "找不到应用的资源目录"},
  };
  for (const Case& c : cases) {
    auto dir = resource_dir(c.places, id);
    EXPECT_EQ(dir.ok() ? dir.value().string() : dir.error(), c.expected) << c.what;
  }
  fs::remove_all(with);

  setenv("KQ_RESOURCE_DIR", "/from/the/environment", 1);
  EXPECT_EQ(resource_dir(id).value(), fs::path("/from/the/environment"));
  unsetenv("KQ_RESOURCE_DIR");
}

}  // namespace
}  // namespace kq::shell
