#include "shell/builder.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "shell/app_core.h"
#include "shell/menu_gtk.h"
#include "shell/window.h"

namespace kq::shell {

Result<Builder> Builder::create(const RandomSource& random) {
  auto key = draw_ipc_key(random);
  if (!key) return Error{key.error()};
  Builder builder;
  builder.key_ = std::move(key).value();
  return builder;
}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(plugin);
  return *this;
}

Builder& Builder::menu(MenuHook hook) {
  menu_hook_ = std::move(hook);
  return *this;
}

Builder& Builder::on_menu_event(MenuListener listener) {
  menu_listeners_.push_back(std::move(listener));
  return *this;
}

Builder& Builder::on_page_load(PageListener listener) {
  page_listeners_.push_back(std::move(listener));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::options(LaunchOptions options) {
  options_ = options;
  return *this;
}

Builder& Builder::observers(ShellObservers observers) {
  observers_ = std::move(observers);
  return *this;
}

Result<App> Builder::build(kq::AppContext context) && {
  prepare_web_process_environment();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return Error{std::string("无法连接图形显示（DISPLAY=") + (display ? display : "") + "）"};
  }
  auto core = std::make_shared<AppCore>();
  core->self = core;
  core->context = std::move(context);
  core->key = std::move(key_);
  core->plugins = std::move(plugins_);
  core->states = std::move(states_);
  core->menu_listeners = std::move(menu_listeners_);
  core->page_listeners = std::move(page_listeners_);
  core->handler = std::move(handler_);
  core->options = options_;
  core->observers = std::move(observers_);

  if (menu_hook_) {
    AppHandle handle = core->handle();
    auto menu = menu_hook_(handle);
    if (!menu) return Error{"菜单创建失败: " + menu.error()};
    core->accel_group = gtk_accel_group_new();
    core->menu_bar = realize_menu_bar(*core, menu.value(), core->accel_group);
    g_object_ref_sink(core->menu_bar);
  }
  return App(std::move(core));
}

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

AppHandle App::handle() const { return core_->handle(); }

void App::run() {
  create_main_window(*core_);
  gtk_main();
  // The window is gone. Work still queued (replies to the automation driver among it) refers to
  // the web context: run it first, while the context is alive, then release the context and end
  // the process here (no code of the caller runs after the event loop, and nothing is dispatched
  // after the release).
  const gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (g_main_context_iteration(nullptr, FALSE) && g_get_monotonic_time() < deadline) {
  }
  if (core_->web_context) {
    g_object_unref(core_->web_context);
    core_->web_context = nullptr;
  }
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace kq::shell
