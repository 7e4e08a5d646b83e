// Start-up failures end the process with status 101 and the fixed line, before any window.
#include "lib/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Differs from 101, so a run that gets as far as a window fails the exit-code check.
constexpr int kWindowShown = 7;

// The hook ends the death test's child process at once; _exit runs no destructors or atexit
// handlers.
kq::StartupOverrides no_window() {
  kq::StartupOverrides overrides;
  overrides.observers.window_created = [] { _exit(kWindowShown); };
  return overrides;
}

char kProgram[] = "KestalQuob";
char* kArgv[] = {kProgram, nullptr};

TEST(StartupDeathTest, FailedRandomSourceStopsWithTheOsError) {
  auto overrides = no_window();
  // A nonzero return is taken as an errno value; EIO is 5 on Linux, hence "os error 5" in the
  // expected text.
  overrides.random = [](void*, std::size_t) { return EIO; };
  EXPECT_EXIT(kq::run_with(1, kArgv, overrides), testing::ExitedWithCode(101),
              "内部错误：无法从系统随机源读取 IPC 密钥：Input/output error \\(os error 5\\)");
}

TEST(StartupDeathTest, FailingMenuHookStopsTheBuild) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
  auto overrides = no_window();
  // Ignores the hook it is given and returns one whose error travels up through the menu and
  // start-up prefixes.
  overrides.menu_hook = [](kq::shell::MenuHook) -> kq::shell::MenuHook {
    return [](kq::shell::AppHandle& app) -> kq::Result<kq::shell::MenuBar> {
      auto item = kq::shell::custom_item(app, "import-books", "", true, std::nullopt);  // an empty label
      if (!item) return kq::Error{item.error()};
      return kq::shell::MenuBar{};
    };
  };
  EXPECT_EXIT(kq::run_with(1, kArgv, overrides), testing::ExitedWithCode(101),
              "^应用启动失败: 菜单创建失败: 菜单项标签 为空（import-books）\n$");
}

TEST(StartupDeathTest, NoDisplayStopsTheBuild) {
  auto overrides = no_window();
  // The environment changes run inside the death test's child, so the parent keeps its DISPLAY for
  // other tests. WAYLAND_DISPLAY goes too, or a Wayland session could supply a display.
  EXPECT_EXIT(
      {
        setenv("DISPLAY", ":9999", 1);
        unsetenv("WAYLAND_DISPLAY");
        kq::run_with(1, kArgv, overrides);
      },
      testing::ExitedWithCode(101), "^应用启动失败: 无法连接图形显示（DISPLAY=:9999）\n$");
}

}  // namespace
