// The shell's internal state of the running application (not for code outside native/src/shell/).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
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
#include "shell/restart_budget.h"
#include "shell/state.h"
#include "shell/worker_pool.h"

namespace kq::shell {

// One call of window.__KQ_IPC_DELIVER__ waiting to be made.
struct PageDelivery {
  std::string kind;
  std::int64_t id = 0;
  std::int64_t index = 0;
  std::string event;
  std::string json;
};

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
  // Which load of the page is current: it changes when a page is committed and when the web
  // process ends. A channel belongs to the load that made it: messages of an earlier load are
  // dropped, and its streams end (the page numbers its channels afresh on every load).
  std::atomic<std::uint64_t> page_load{1};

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
  RestartBudget page_restarts;  // reloads after the web process ended
  bool page_given_up = false;   // too many of them: the window shows why instead
  std::uint64_t next_file_ticket = 1;  // names a file reply the web process hands to the page
  // Deliveries to the page not yet made, the calls made and not yet run, and the page they are
  // for (counted up at each new page, so the old page's calls finishing late are not counted).
  std::deque<PageDelivery> held_deliveries;
  int deliveries_in_flight = 0;
  std::uint64_t delivery_page = 0;
  // Deliveries queued and run so far, and work waiting for the deliveries queued before it.
  std::uint64_t deliveries_queued = 0;
  std::uint64_t deliveries_run = 0;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> after_deliveries;

  AppHandle handle() { return AppHandle(self.lock()); }
  bool has_plugin(Plugin plugin) const;

  // The page went away (a new load committed, or its process ended): its channels close, its
  // listeners and unfetched replies go (main thread).
  void page_gone();
  // Calls window.__KQ_IPC_DELIVER__(kind, id, index, event, data) in the page, in order, with only
  // a few calls in flight at a time (main thread).
  void deliver_to_page(const char* kind, std::int64_t id, std::int64_t index, const std::string& event,
                       const std::string& json);
  // Drops what was held for the page that is going away (main thread).
  void drop_page_deliveries();
  // Runs `work` once every delivery queued so far has run in the page (at once when none waits).
  void after_page_deliveries(std::function<void()> work);
  // Counts `count` deliveries as run and starts what waited for them (main thread).
  void deliveries_ran(std::size_t count);
  // Ends the event loop and the process after closing the window (main thread).
  void quit();
};

}  // namespace kq::shell
