#include "shell/app.h"

#include <algorithm>

#include "shell/app_core.h"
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

const StateStore& AppHandle::states() const { return *core_->states; }

bool AppCore::has_plugin(Plugin plugin) const {
  return std::find(plugins.begin(), plugins.end(), plugin) != plugins.end();
}

namespace {

// Calls the web process has been handed and not yet run. The page runs one call per task, but
// the web process takes every call that has reached it in one go before its timers, input and
// painting get a turn: a fast stream handed over at once would freeze the page for as long as
// the backlog takes, and hold all of it in the web process. A few in flight keep the pipe full.
constexpr int kDeliveriesInFlight = 4;

struct DeliveryDone {
  std::weak_ptr<AppCore> core;
  std::uint64_t page;
};

void send_held(AppCore& core);

void on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DeliveryDone> done(static_cast<DeliveryDone*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  auto core = done->core.lock();
  if (!core || done->page != core->delivery_page) return;
  core->deliveries_in_flight -= 1;
  core->delivery_ran();
  send_held(*core);
}

void send_held(AppCore& core) {
  static constexpr char kBody[] =
      "const deliver = window.__KQ_IPC_DELIVER__;"
      "if (deliver) deliver(kind, id, index, event, data);";
  while (core.view && !core.quitting && core.deliveries_in_flight < kDeliveriesInFlight &&
         !core.held_deliveries.empty()) {
    PageDelivery d = std::move(core.held_deliveries.front());
    core.held_deliveries.pop_front();
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "kind", g_variant_new_string(d.kind.c_str()));
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(d.id)));
    g_variant_builder_add(&args, "{sv}", "index", g_variant_new_double(static_cast<double>(d.index)));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(d.event.c_str()));
    g_variant_builder_add(&args, "{sv}", "data", g_variant_new_string(d.json.c_str()));
    core.deliveries_in_flight += 1;
    webkit_web_view_call_async_javascript_function(core.view, kBody, -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, on_delivered,
                                                   new DeliveryDone{core.self, core.delivery_page});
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
  delivery_ran();
}

void AppCore::after_page_deliveries(std::function<void()> work) {
  if (deliveries_run >= deliveries_queued) return work();
  after_deliveries.emplace_back(deliveries_queued, std::move(work));
}

void AppCore::delivery_ran() {
  if (deliveries_run < deliveries_queued) deliveries_run += 1;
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
    GtkWidget* w = window;
    window = nullptr;
    view = nullptr;
    gtk_widget_destroy(w);
  }
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace kq::shell
