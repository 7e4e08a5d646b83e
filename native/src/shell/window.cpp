#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "shell/app_core.h"
#include "shell/dialog_gtk.h"
#include "shell/file_drop.h"
#include "shell/gobject_ptr.h"
#include "shell/scheme.h"
#include "shell/page_scripts.h"

namespace kq::shell {
namespace {

std::string data_directory(const AppCore& core) {
  if (const char* dir = g_getenv("KQ_DATA_DIR"); dir && *dir) return dir;
  g_autofree char* dir = g_build_filename(g_get_user_data_dir(), std::string(core.context.config.identifier).c_str(),
                                          nullptr);
  return dir;
}

std::string cache_directory(const AppCore& core) {
  if (const char* dir = g_getenv("KQ_DATA_DIR"); dir && *dir) {
    g_autofree char* cache = g_build_filename(dir, "cache", nullptr);
    return cache;
  }
  g_autofree char* dir = g_build_filename(g_get_user_cache_dir(),
                                          std::string(core.context.config.identifier).c_str(), nullptr);
  return dir;
}

bool allowed_app_page(const char* uri) {
  return uri && (std::string_view(uri).rfind("kq://app/", 0) == 0 || std::string_view(uri) == "kq://app");
}

// The page loaded again after its process ended; the page shows the note and drops the query.
constexpr char kRestartedUrl[] = "kq://app/index.html?restarted=1";

// Navigation stays on the app's origin (about: pages and the app's own blob: URLs aside).
bool allowed_navigation(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u.rfind("kq://app/", 0) == 0 || u == "kq://app" || u.rfind("about:", 0) == 0 ||
         u.rfind("blob:kq://app/", 0) == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!allowed_navigation(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_view_close(WebKitWebView*, gpointer data) { static_cast<AppCore*>(data)->quit(); }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // A new page starts without listeners, channels or the old page's pending replies.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto& core = *static_cast<AppCore*>(data);
    core.page_gone();
    if (allowed_app_page(webkit_web_view_get_uri(view))) core.page_given_up = false;
    AppHandle handle = core.handle();
    for (auto& listener : core.page_listeners) listener(handle);
  }
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "崩溃";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "内存超出限度";
    default:
      return "被结束";
  }
}

constexpr char kGivenUpPage[] =
    "<!doctype html><html lang=\"zh-CN\"><meta charset=\"utf-8\"><title>青栞书影台</title>"
    "<body style=\"font:16px/1.6 sans-serif;margin:3em;color:#333\">"
    "<p>页面接连意外退出，已停止重新载入。</p><p>请关闭窗口，再重新打开程序。</p></body></html>";

// The page's process ended (a crash, memory, killed): the window would stay empty for good. The
// page is loaded again with a note for it to show, a few times in a row at most.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  core.page_gone();
  if (core.quitting || core.page_given_up) return;
  if (!core.page_restarts.take(g_get_monotonic_time())) {
    std::fprintf(stderr, "网页进程又一次意外退出（%s），已停止重新载入页面\n", termination_reason(reason));
    core.page_given_up = true;
    webkit_web_view_load_html(view, kGivenUpPage, nullptr);
    return;
  }
  std::fprintf(stderr, "网页进程意外退出（%s），重新载入页面\n", termination_reason(reason));
  webkit_web_view_load_uri(view, kRestartedUrl);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* core = static_cast<AppCore*>(data);
  core->window = nullptr;
  core->view = nullptr;
  core->quit();
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<AppCore*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<AppCore*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* core = static_cast<AppCore*>(data);
  const std::string name(core->context.config.binary_name);
  const std::string version(core->context.config.version);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, name.c_str());
  webkit_application_info_set_version(info, 0, 4, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), core);
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
  static const char* const kAllow[] = {"kq://app/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void turn_off_throttling(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "HiddenPageDOMTimerThrottling" || id == "DOMTimersThrottling" ||
        id == "HiddenPageCSSAnimationSuspension") {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

// When the web process gives memory back. A closed book's pages and elements are garbage the script
// engine collects only when it runs short, and by default the web process checks its size every 30 s
// and releases memory only above 1 GB: after a few large books it held 1.5-2 GB. Above the strict
// level (768 MB) it now collects and returns freed memory within a few seconds; it is never killed.
WebKitMemoryPressureSettings* web_process_memory_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, 1280);  // MB
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.4);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.6);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, 2);  // seconds
  return settings;
}

// The folder of the shell's web-process module: web-process/ beside the program (a build), else
// ../lib/kestalquob/web-process (an installed program); empty when neither is there.
std::string web_process_module_dir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (const fs::path& dir : {exe.parent_path() / "web-process", exe.parent_path() / "../lib/kestalquob/web-process"}) {
    if (fs::is_directory(dir, ec)) return dir.lexically_normal().string();
  }
  return {};
}

void on_initialize_web_process(WebKitWebContext* context, gpointer) {
  static const std::string dir = web_process_module_dir();
  if (dir.empty()) {
    g_warning("找不到网页进程的模块目录：关闭的书所占的内存要等网页引擎自己回收");
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
}

}  // namespace

// The web process paints with the CPU unless the user chose otherwise (WEBKIT_SKIA_ENABLE_CPU_RENDERING
// set already, "0" for the GPU). Measured in the app (software GL under Xvfb): painting through GL
// kept the decoded pages of a closed comic as textures that no collection gave back (about 1 GB
// after 200 pages), and leaving a large book for the shelf took 850 ms instead of 270 ms; page turns
// and memory over open/close rounds were also better on the CPU.
void prepare_web_process_environment() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

void create_main_window(AppCore& core) {
  const kq::WindowConfig& config = core.context.main_window();
  const std::string data_dir = data_directory(core);
  core.data_dir = data_dir;
  const std::string cache_dir = cache_directory(core);
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  WebKitMemoryPressureSettings* memory = web_process_memory_settings();
  core.web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                     "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_signal_connect(core.web_context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_process), nullptr);
  // Everything the page shows is local: no cache of resources no page uses any more (decoded pages
  // of a comic stayed in it after the reader closed).
  webkit_web_context_set_cache_model(core.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(core, core.web_context);
  if (core.options.automation) {
    webkit_web_context_set_automation_allowed(core.web_context, TRUE);
    g_signal_connect(core.web_context, "automation-started", G_CALLBACK(on_automation_started), &core);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_script(content, render_ipc_script(core.key));
  if (core.has_plugin(Plugin::opener)) add_script(content, std::string(k_opener_js));
  if (core.has_plugin(Plugin::dialog)) add_script(content, render_dialog_script(core.options.automation));
#ifdef KQ_TEST_HOOKS
  // Benchmarks add a measuring script of their own (test builds with test commands only).
  if (const char* extra = g_getenv("KQ_TEST_PAGE_SCRIPT"); extra && g_strcmp0(g_getenv("KQ_TEST_COMMANDS"), "1") == 0) {
    add_script(content, extra);
  }
#endif

  WebKitSettings* settings = webkit_settings_new();
  if (config.background_throttling == false) turn_off_throttling(settings);

  core.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.web_context, "settings", settings,
                                           "user-content-manager", content, "is-controlled-by-automation",
                                           core.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(core.view, "decide-policy", G_CALLBACK(on_decide_policy), &core);
  g_signal_connect(core.view, "create", G_CALLBACK(on_create), &core);
  g_signal_connect(core.view, "close", G_CALLBACK(on_view_close), &core);
  g_signal_connect(core.view, "load-changed", G_CALLBACK(on_load_changed), &core);
  g_signal_connect(core.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &core);
  g_signal_connect(core.view, "script-dialog", G_CALLBACK(on_script_dialog), &core);
  take_file_drops(core);  // local book files dropped from other programs

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  core.window = window;
  const std::string title(config.title);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorated);
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
  const auto& icon = core.context.default_window_icon;
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
    GBytesPtr pixels(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                           icon.height, icon.width * 4));
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf.get());
  }
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &core);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &core);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (core.menu_bar) {
    gtk_box_pack_start(GTK_BOX(box), core.menu_bar, FALSE, FALSE, 0);
    g_object_unref(core.menu_bar);  // the box holds it now
  }
  if (core.accel_group) gtk_window_add_accel_group(GTK_WINDOW(window), core.accel_group);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(core.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  if (config.visible) gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(core.view));
  if (core.observers.window_created) core.observers.window_created();

  if (!core.options.automation) webkit_web_view_load_uri(core.view, kAppUrl);
}

}  // namespace kq::shell
