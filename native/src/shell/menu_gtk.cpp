/*
 * Turns the menu model into GTK widgets and carries out what their items do. Each item other than
 * a separator gets its own heap-allocated action, tied to the widget's activate signal, so a click
 * and an accelerator take the same path. Activation either runs a predefined action on the window
 * or view, or sends the item's id to the registered listeners. The actions hold a plain pointer to
 * the core, which must therefore outlive the widgets.
 */
#include "shell/menu_gtk.h"

#include "shell/app_core.h"

namespace kq::shell {
namespace {

struct ItemAction {
  AppCore* core;
  MenuItem item;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  AppCore& core = *action->core;
  if (action->item.kind == MenuItem::Kind::predefined) {
    run_predefined(core, action->item.predefined);
    return;
  }
  AppHandle handle = core.handle();
  const MenuEvent event{action->item.id};
  // Listeners run one after another inside the signal handler, so a slow one holds up the
  // interface.
  for (auto& listener : core.menu_listeners) listener(handle, event);
}

// GLib calls this when the signal connection's closure is finalized, which balances the new in
// realize_menu_bar.
void free_action(gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }

void show_about(AppCore& core) {
  const auto& config = core.context.config;
  GtkWidget* about = gtk_about_dialog_new();
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about);
  // The std::string copies guarantee the terminating NUL that the GTK setters need.
  const std::string name(config.product_name);
  const std::string version(config.version);
  const std::string comments(config.package_description);
  gtk_about_dialog_set_program_name(dialog, name.c_str());
  gtk_about_dialog_set_version(dialog, version.c_str());
  gtk_about_dialog_set_comments(dialog, comments.c_str());
  if (core.window) {
    gtk_window_set_transient_for(GTK_WINDOW(about), GTK_WINDOW(core.window));
    if (GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(core.window))) gtk_about_dialog_set_logo(dialog, icon);
  }
  gtk_window_set_destroy_with_parent(GTK_WINDOW(about), TRUE);
  // The dialog is shown without a nested loop, so this function returns at once and any response,
  // including closing, destroys the dialog later.
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(about);
}

void edit(AppCore& core, const char* command) {
  // Without a view the editing commands do nothing.
  if (core.view) webkit_web_view_execute_editing_command(core.view, command);
}

}  // namespace

void run_predefined(AppCore& core, PredefinedItem kind) {
  GtkWindow* window = core.window ? GTK_WINDOW(core.window) : nullptr;
  switch (kind) {
    case PredefinedItem::about: show_about(core); break;
    case PredefinedItem::hide:
    case PredefinedItem::minimize:
      if (window) gtk_window_iconify(window);
      break;
    case PredefinedItem::hide_others:
    case PredefinedItem::show_all:
      break;  // there are no other windows of ours to hide or show on this desktop
    case PredefinedItem::quit: core.quit(); break;
    case PredefinedItem::close_window:
      // Acts like the window manager's close button: the window gets a delete event, which a
      // handler can still stop.
      if (window) gtk_window_close(window);
      break;
    case PredefinedItem::undo: edit(core, WEBKIT_EDITING_COMMAND_UNDO); break;
    case PredefinedItem::redo: edit(core, WEBKIT_EDITING_COMMAND_REDO); break;
    case PredefinedItem::cut: edit(core, WEBKIT_EDITING_COMMAND_CUT); break;
    case PredefinedItem::copy: edit(core, WEBKIT_EDITING_COMMAND_COPY); break;
    case PredefinedItem::paste: edit(core, WEBKIT_EDITING_COMMAND_PASTE); break;
    case PredefinedItem::select_all: edit(core, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case PredefinedItem::zoom:
      if (window) {
        // GTK reports the maximized state itself, whereas the full-screen branch below relies on
        // the core's flag, which is only read here.
        if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
      }
      break;
    case PredefinedItem::fullscreen:
      if (window) {
        if (core.fullscreen) gtk_window_unfullscreen(window);
        else gtk_window_fullscreen(window);
      }
      break;
  }
}

// The returned bar has a floating reference, as new GTK widgets do; the container it is added to
// takes ownership.
GtkWidget* realize_menu_bar(AppCore& core, const MenuBar& menu, GtkAccelGroup* accel_group) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& sub : menu.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accel_group);
    for (const MenuItem& item : sub.items) {
      GtkWidget* widget = nullptr;
      if (item.kind == MenuItem::Kind::separator) {
        widget = gtk_separator_menu_item_new();
      } else {
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        // The id doubles as the widget name, so a custom item can be found in the widget tree.
        if (item.kind == MenuItem::Kind::custom) gtk_widget_set_name(widget, item.id.c_str());
        if (item.accelerator) {
          gtk_widget_add_accelerator(widget, "activate", accel_group, item.accelerator->key,
                                     static_cast<GdkModifierType>(item.accelerator->modifiers), GTK_ACCEL_VISIBLE);
        }
        // The action copies the item, so the menu model need not outlive this call.
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ItemAction{&core, item}, free_action,
                              GConnectFlags(0));
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(items), widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_widget_set_sensitive(top, sub.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  // GTK 3 widgets start hidden; one call on the finished tree shows the bar and its items.
  gtk_widget_show_all(bar);
  return bar;
}

}  // namespace kq::shell
