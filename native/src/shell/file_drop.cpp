#include "shell/file_drop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "shell/app_core.h"
#include "shell/gobject_ptr.h"

namespace kq::shell {
namespace {

bool has_extension(std::string_view path, const std::vector<std::string>& extensions) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& ext : extensions) {
    if (ext.empty() || name.size() <= ext.size() || name[name.size() - ext.size() - 1] != '.') continue;
    const std::string tail(name.substr(name.size() - ext.size()));
    if (g_ascii_strcasecmp(tail.c_str(), ext.c_str()) == 0) return true;
  }
  return false;
}

// What the shell knows about the drag now over the view. The view asks for the drag's data as
// soon as it enters, so the file list is known before the drop.
struct DropWatch {
  std::weak_ptr<AppCore> core;
  GObjectPtr<GdkDragContext> drag;  // the drag whose file list was seen last
  std::vector<std::string> paths;   // its files that the program takes
};

const FileDropHandler* handler_of(const std::shared_ptr<AppCore>& core) {
  return core ? core->states->try_get<FileDropHandler>() : nullptr;
}

// Drags that start inside the window (the page's own drags) always stay with the page.
bool from_this_program(GdkDragContext* context) { return gtk_drag_get_source_widget(context) != nullptr; }

// Runs before the view's own handler and lets it go on: the page gets the data as usual.
void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
  auto* watch = static_cast<DropWatch*>(user);
  g_autofree char* target = gdk_atom_name(gtk_selection_data_get_target(data));
  if (g_strcmp0(target, "text/uri-list") != 0 || from_this_program(context)) return;
  auto core = watch->core.lock();
  const FileDropHandler* handler = handler_of(core);
  if (!handler) return;
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  watch->drag = retain(context);
  watch->paths.clear();
  if (bytes && length > 0) {
    watch->paths = dropped_file_paths(std::string_view(reinterpret_cast<const char*>(bytes), length),
                                      handler->extensions);
  }
}

// Runs before the view's own handler: returning TRUE keeps the drop from the page.
gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer user) {
  auto* watch = static_cast<DropWatch*>(user);
  std::vector<std::string> paths;
  if (watch->drag.get() == context) paths = std::move(watch->paths);
  watch->paths.clear();
  watch->drag.reset();  // the drag ends with its drop
  if (paths.empty() || from_this_program(context)) return FALSE;
  auto core = watch->core.lock();
  const FileDropHandler* handler = handler_of(core);
  if (!handler || !handler->on_drop) return FALSE;
  gtk_drag_finish(context, TRUE, FALSE, time);
  AppHandle app = core->handle();
  try {
    handler->on_drop(app, std::move(paths));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "拖入的文件没能交给程序：%s\n", e.what());
  }
  return TRUE;
}

}  // namespace

std::vector<std::string> dropped_file_paths(std::string_view uri_list, const std::vector<std::string>& extensions) {
  const std::string text(uri_list);
  g_auto(GStrv) uris = g_uri_list_extract_uris(text.c_str());
  std::vector<std::string> paths;
  for (char** uri = uris; uri && *uri; ++uri) {
    g_autofree char* host = nullptr;
    g_autofree char* path = g_filename_from_uri(*uri, &host, nullptr);
    if (!path || (host && g_ascii_strcasecmp(host, "localhost") != 0)) continue;
    if (has_extension(path, extensions)) paths.emplace_back(path);
  }
  return paths;
}

void take_file_drops(AppCore& core) {
  auto* watch = new DropWatch{core.self, nullptr, {}};
  GtkWidget* view = GTK_WIDGET(core.view);
  g_object_set_data_full(G_OBJECT(view), "kq-file-drop", watch, [](gpointer p) { delete static_cast<DropWatch*>(p); });
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), watch);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), watch);
}

}  // namespace kq::shell
