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

std::string AppHandle::data_directory() const { return core_->data_dir; }

const StateStore& AppHandle::states() const { return *core_->states; }

bool AppCore::has_plugin(Plugin plugin) const {
  return std::find(plugins.begin(), plugins.end(), plugin) != plugins.end();
}

void AppCore::deliver_to_page(const char* kind, std::int64_t id, std::int64_t index, const std::string& event,
                              const std::string& json) {
  if (!view || quitting) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "kind", g_variant_new_string(kind));
  g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
  g_variant_builder_add(&args, "{sv}", "index", g_variant_new_double(static_cast<double>(index)));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "data", g_variant_new_string(json.c_str()));
  static constexpr char kBody[] =
      "const deliver = window.__KQ_IPC_DELIVER__;"
      "if (deliver) deliver(kind, id, index, event, data);";
  webkit_web_view_call_async_javascript_function(view, kBody, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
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
