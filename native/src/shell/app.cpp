#include "shell/app.h"

#include <algorithm>

#include "shell/app_core.h"
#include "shell/json.h"
#include "shell/web_process/messages.h"

namespace kq::shell {

AppHandle::AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

Result<void> AppHandle::emit(std::string_view event, const Json& payload) const {
  std::string json;
  try {
    json = payload.dump();
  } catch (const Json::exception& e) {
    return Error{std::string("事件内容无法写成 JSON：") + e.what()};
  }
  // The listener map belongs to the main thread, so it is read inside the closure; a handler
  // counts if it is registered at delivery, not when emit was called.
  core_->main_queue.post([core = core_, event = std::string(event), json = std::move(json)] {
    auto it = core->event_listeners.find(event);
    if (it == core->event_listeners.end()) return;
    const std::set<std::int64_t> handlers = it->second;  // a handler may unlisten while we deliver
    for (std::int64_t handler : handlers) core->deliver_to_page("event", handler, 0, event, json);
  });
  return {};
}

void AppHandle::run_on_main(std::function<void()> work) const { core_->main_queue.post(std::move(work)); }

void AppHandle::spawn(std::function<void()> work) const { core_->workers.spawn(std::move(work)); }

const DialogService& AppHandle::dialog() const { return core_->dialogs; }

const kq::AppContext& AppHandle::context() const { return core_->context; }

void AppHandle::quit() const {
  core_->main_queue.post([core = core_] { core->quit(); });
}

void AppHandle::release_page_memory() const {
  // The shell's web-process module takes the message (native/src/shell/web_process/).
  if (core_->view && !core_->quitting) {
    webkit_web_view_send_message_to_page(core_->view, webkit_user_message_new(kReleaseMemoryMessage, nullptr), nullptr,
                                         nullptr, nullptr);
  }
}

std::string AppHandle::data_directory() const { return core_->data_dir; }

const StateStore& AppHandle::states() const { return *core_->states; }

bool AppHandle::page_is(std::uint64_t load) const { return core_->page_load.load() == load; }

bool AppCore::has_plugin(Plugin plugin) const {
  return std::find(plugins.begin(), plugins.end(), plugin) != plugins.end();
}

void AppCore::page_gone() {
  page_load.fetch_add(1);
  event_listeners.clear();
  reply_pieces.clear();
  drop_page_deliveries();
}

namespace {

// Calls the web process has been handed and not yet run. The page runs one call per task, but
// the web process takes every call that has reached it in one go before its timers, input and
// painting get a turn: a fast stream handed over at once would freeze the page for as long as
// the backlog takes, and hold all of it in the web process. A few in flight keep the pipe full.
constexpr int kDeliveriesInFlight = 4;
// Deliveries that have piled up go over in batches of at most this many, and this many bytes
// (a batch is one task in the page: about 2 ms for 256 KiB of stream).
constexpr std::size_t kBatchCount = 64;
constexpr std::size_t kBatchBytes = 256 * 1024;

struct DeliveryDone {
  std::weak_ptr<AppCore> core;
  std::uint64_t page;
  std::size_t count;
};

// One call's arguments for window.__KQ_IPC_DELIVER__(kind, id, index, event, data).
GVariant* deliver_args(const char* kind, std::int64_t id, std::int64_t index, const std::string& event,
                       const std::string& data) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "kind", g_variant_new_string(kind));
  g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
  g_variant_builder_add(&args, "{sv}", "index", g_variant_new_double(static_cast<double>(index)));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "data", g_variant_new_string(data.c_str()));
  return g_variant_builder_end(&args);
}

// The JSON array of a batch: [kind, id, index, event, value] for each delivery, in order.
std::string batch_text(std::deque<PageDelivery>& held, std::size_t* count) {
  std::string text = "[";
  *count = 0;
  while (!held.empty() && *count < kBatchCount && (*count == 0 || text.size() + held.front().json.size() < kBatchBytes)) {
    const PageDelivery& d = held.front();
    if (*count > 0) text += ',';
    text += "[" + Json(d.kind).dump() + "," + std::to_string(d.id) + "," + std::to_string(d.index) + "," +
            Json(d.event).dump(-1, ' ', false, Json::error_handler_t::replace) + "," +
            (d.json.empty() ? std::string("null") : d.json) + "]";
    held.pop_front();
    *count += 1;
  }
  return text + "]";
}

void send_held(AppCore& core);

void on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DeliveryDone> done(static_cast<DeliveryDone*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  auto core = done->core.lock();
  if (!core || done->page != core->delivery_page) return;
  core->deliveries_in_flight -= 1;
  core->deliveries_ran(done->count);
  send_held(*core);
}

void send_held(AppCore& core) {
  static constexpr char kBody[] =
      "const deliver = window.__KQ_IPC_DELIVER__;"
      "if (deliver) deliver(kind, id, index, event, data);";
  while (core.view && !core.quitting && core.deliveries_in_flight < kDeliveriesInFlight &&
         !core.held_deliveries.empty()) {
    GVariant* args = nullptr;
    std::size_t count = 1;
    if (core.held_deliveries.size() == 1) {
      const PageDelivery d = std::move(core.held_deliveries.front());
      core.held_deliveries.pop_front();
      args = deliver_args(d.kind.c_str(), d.id, d.index, d.event, d.json);
    } else {
      args = deliver_args("batch", 0, 0, "", batch_text(core.held_deliveries, &count));
    }
    core.deliveries_in_flight += 1;
    webkit_web_view_call_async_javascript_function(core.view, kBody, -1, args, nullptr, nullptr, nullptr,
                                                   on_delivered, new DeliveryDone{core.self, core.delivery_page, count});
  }
}

}  // namespace

void AppCore::deliver_to_page(const char* kind, std::int64_t id, std::int64_t index, const std::string& event,
                              const std::string& json) {
  if (!view || quitting) return;
  held_deliveries.push_back(PageDelivery{kind, id, index, event, json});
  deliveries_queued += 1;
  send_held(*this);
}

void AppCore::drop_page_deliveries() {
  held_deliveries.clear();
  deliveries_in_flight = 0;
  delivery_page += 1;
  deliveries_run = deliveries_queued;  // dropped: nothing waits for them any more
  deliveries_ran(0);
}

void AppCore::after_page_deliveries(std::function<void()> work) {
  if (deliveries_run >= deliveries_queued) return work();
  after_deliveries.emplace_back(deliveries_queued, std::move(work));
}

void AppCore::deliveries_ran(std::size_t count) {
  deliveries_run = std::min(deliveries_queued, deliveries_run + count);
  while (!after_deliveries.empty() && after_deliveries.front().first <= deliveries_run) {
    auto work = std::move(after_deliveries.front().second);
    after_deliveries.pop_front();
    work();
  }
}

void AppCore::quit() {
  if (quitting) return;
  quitting = true;
  if (window) {
    // Destroying the window can run signal handlers at once; with both fields cleared first, they
    // find no window or view to use.
    GtkWidget* w = window;
    window = nullptr;
    view = nullptr;
    gtk_widget_destroy(w);
  }
  // gtk_main_quit is only valid while a main loop is running.
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace kq::shell
