/*
 * Configures one builder, makes the application context on a helper thread with its own stack
 * size, then joins the two into an app and enters its event loop. Settings, builder and context
 * are each moved onward, so every one has a single owner at a time. The failures checked here end
 * in fail, which does not return, so the code after a check uses the value without testing it
 * again.
 */
#include "lib/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "lib/app_context.h"
#include "lib/catalogue.h"
#include "lib/dispatch.h"
#include "lib/relay/relay_client.h"
#include "lib/relay_settings.h"
#include "menu/book_drop.h"
#include "menu/import_menu.h"
#include "menu/menu_bar.h"
#include "menu/picked.h"

namespace kq {
namespace {

// In bytes, 8388608. The failure text in build_context_on_thread spells this size out, so change
// both together.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// _exit runs no atexit handlers or static destructors and flushes no stdio buffers, hence the
// explicit flush before it.
[[noreturn]] void fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  _exit(kStartupFailureStatus);
}

// Lives on the waiting caller's stack and has no lock: the new thread alone writes it, and the
// caller reads it only after the join.
struct ContextSlot {
  const AssetCatalogue* assets = nullptr;
  std::optional<AppContext> context;
  std::exception_ptr panic;
};

// An exception leaving a thread's start function would terminate the process without our line, so
// it is carried back in the slot.
void* context_thread_main(void* slot_ptr) {
  auto* slot = static_cast<ContextSlot*>(slot_ptr);
  try {
    slot->context.emplace(build_app_context(*slot->assets));
  } catch (...) {
    slot->panic = std::current_exception();
  }
  return nullptr;
}

AppContext build_context_on_thread(const AssetCatalogue& assets) {
  ContextSlot slot;
  slot.assets = &assets;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  // pthread calls return their error number instead of setting errno. A refused stack size skips
  // the creation, so one check below covers both.
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  // Rethrowing is how the stored exception's text is reached; one not derived from std::exception
  // leaves the suffix empty.
  if (slot.panic || !slot.context) {
    std::string what;
    try {
      if (slot.panic) std::rethrow_exception(slot.panic);
    } catch (const std::exception& e) {
      what = std::string(": ") + e.what();
    } catch (...) {
    }
    fail("the generated application context panicked during its creation" + what);
  }
  return std::move(*slot.context);
}

// Starts at 1 to skip the program name. The view compares whole contents, so "--automation=1" does
// not match "--automation".
bool has_argument(int argc, char** argv, std::string_view argument) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == argument) return true;
  }
  return false;
}

}  // namespace

void run_with(int argc, char** argv, const StartupOverrides& overrides) {
  // Before any thread or child process: the relay's settings are read once and the access key
  // leaves the environment, so nothing started from here on inherits it.
  auto relay_settings = std::make_shared<relay::RelaySettings>(relay::take_relay_settings());

  // 1. The per-launch IPC key.
  auto created = shell::Builder::create(overrides.random ? overrides.random : shell::RandomSource(shell::system_random));
  if (!created) fail(created.error());
  shell::Builder builder = std::move(created).value();

  shell::MenuHook menu_hook = menu::build_menu;
  if (overrides.menu_hook) menu_hook = overrides.menu_hook(menu_hook);

  // This chain moves relay_settings and menu_hook away; neither may be used after it.
  builder.plugin(shell::Plugin::opener)                                      // 2.
      .plugin(shell::Plugin::dialog)
      .manage(std::make_shared<kq::menu::Picked>())            // 3.
      .manage(std::move(relay_settings))
      .manage(std::make_shared<shell::FileDropHandler>(kq::menu::book_drop_handler()))
      .menu(std::move(menu_hook))                                            // 4.
      .on_menu_event(menu::forward_menu_event)                               // 5.
      .on_page_load(menu::forget_picks)
      .on_page_load([](shell::AppHandle&) { relay::wake_relay_client(); })  // the old page's streams end now
      .invoke_handler(dispatch_command)                                      // 6.
      .options({.automation = has_argument(argc, argv, "--automation")})
      .observers(overrides.observers);

  AppContext context = build_context_on_thread(embedded_catalogue());      // 7.

  auto app = std::move(builder).build(std::move(context));                   // 8.
  if (!app) fail("应用启动失败: " + app.error());
  app.value().run();                                                         // 9. never returns
}

// Empty overrides select system_random and the unwrapped build_menu.
void run(int argc, char** argv) { run_with(argc, argv, {}); }

}  // namespace kq
