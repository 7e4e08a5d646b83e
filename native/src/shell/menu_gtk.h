// Turns the menu model into a GtkMenuBar whose items act on the application (internal).
#pragma once

#include <gtk/gtk.h>

#include "shell/menu.h"

namespace kq::shell {

struct AppCore;

// Builds the widgets (main thread); custom items are bound to `accel_group` with their
// accelerators and deliver MenuEvents to the core's listeners.
GtkWidget* realize_menu_bar(AppCore& core, const MenuBar& menu, GtkAccelGroup* accel_group);

// Runs a predefined item's action on the core's window and view.
void run_predefined(AppCore& core, PredefinedItem kind);

}  // namespace kq::shell
