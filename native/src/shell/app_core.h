// The shell's internal state of the running application (not for code outside native/src/shell/).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/app_context.h"
#include "shell/builder.h"
#include "shell/dialog.h"
#include "shell/main_queue.h"
#include "shell/reply_pieces.h"
#include "shell/state.h"
#include "shell/worker_pool.h"

namespace kq::shell {

struct AppCore {
  kq::AppContext context;
  std::string key;  // the per-launch IPC key; never logged
  std::vector<Plugin> plugins;
  std::shared_ptr<StateStore> states;
  std::vector<MenuListener> menu_listeners;
  std::vector<PageListener> page_listeners;
  CommandHandler handler;
  LaunchOptions options;
  ShellObservers observers;

  MainQueue main_queue;
  WorkerPool workers;
  DialogService dialogs{*this};
  std::atomic<std::uint64_t> next_channel_id{1};

  // Main thread only.
  std::weak_ptr<AppCore> self;
  GtkWidget* menu_bar = nullptr;   // built by the menu hook's menu, packed into the window by run
  GtkAccelGroup* accel_group = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::string data_dir;  // the web view's data folder (its databases), set with the window
  bool fullscreen = false;
  bool quitting = false;
  std::map<std::string, std::set<std::int64_t>> event_listeners;  // event name -> page handler ids
  ReplyPieces reply_pieces;  // large binary replies the page is fetching

  AppHandle handle() { return AppHandle(self.lock()); }
  bool has_plugin(Plugin plugin) const;

  // Calls window.__KQ_IPC_DELIVER__(kind, id, index, event, data) in the page (main thread).
  void deliver_to_page(const char* kind, std::int64_t id, std::int64_t index, const std::string& event,
                       const std::string& json);
  // Ends the event loop and the process after closing the window (main thread).
  void quit();
};

}  // namespace kq::shell
