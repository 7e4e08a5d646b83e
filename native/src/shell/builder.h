// The application builder: collects plugins, managed state, the menu hook, menu-event listeners
// and the command handler, then builds the application from the generated context.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/app_context.h"
#include "shell/app.h"
#include "shell/invoke.h"
#include "shell/ipc_key.h"
#include "shell/menu.h"
#include "shell/result.h"

namespace kq::shell {

enum class Plugin { opener, dialog };

// Returns true when it took the invocation (it then answers it, at once or later); false makes
// the shell reject the request with "Command {name} not found".
using CommandHandler = std::function<bool(Invocation&&)>;
using MenuHook = std::function<Result<MenuBar>(AppHandle&)>;
using MenuListener = std::function<void(AppHandle&, const MenuEvent&)>;
// Called on the main thread whenever the view starts showing a new page (a load or a reload).
using PageListener = std::function<void(AppHandle&)>;

struct LaunchOptions {
  bool automation = false;  // driven by WebDriver: the driver navigates, WebDriver handles alert/confirm
};

// Observers that tests use to see what the shell does; never set by the program.
struct ShellObservers {
  std::function<void()> window_created;
};

class App;

class Builder {
 public:
  // Draws the per-launch IPC key; fails when the random source fails.
  static Result<Builder> create(const RandomSource& random = system_random);

  Builder& plugin(Plugin plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_->manage<T>(std::move(value));
    return *this;
  }
  Builder& menu(MenuHook hook);
  Builder& on_menu_event(MenuListener listener);
  Builder& on_page_load(PageListener listener);
  Builder& invoke_handler(CommandHandler handler);
  Builder& options(LaunchOptions options);
  Builder& observers(ShellObservers observers);

  // Initialises GTK, calls the menu hook and turns its menu into the menu bar, and sets up the
  // plugins with their page scripts. The window is created by App::run. The error text is the
  // cause (the caller adds "应用启动失败: ").
  Result<App> build(kq::AppContext context) &&;

 private:
  Builder() = default;
  std::string key_;
  std::vector<Plugin> plugins_;
  std::shared_ptr<StateStore> states_ = std::make_shared<StateStore>();
  MenuHook menu_hook_;
  std::vector<MenuListener> menu_listeners_;
  std::vector<PageListener> page_listeners_;
  CommandHandler handler_;
  LaunchOptions options_;
  ShellObservers observers_;
};

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core);
  AppHandle handle() const;
  // Creates the window `main` and runs the event loop; the process ends from inside it.
  [[noreturn]] void run();

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace kq::shell
