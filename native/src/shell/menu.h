// The menu bar as data: items made by these constructors are turned into GTK menus by the shell
// when the application is built. Selecting an item of the program's own (a custom item) delivers
// a MenuEvent with its id to the menu-event listeners on the main thread; predefined items act by
// themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/result.h"

namespace kq::shell {

enum class PredefinedItem {
  about,        // the about dialog with the application's information
  hide,         // iconifies the window
  hide_others,  // nothing to do on this desktop (the row stays)
  show_all,     // nothing to do on this desktop (the row stays)
  quit,
  close_window,
  undo, redo, cut, copy, paste, select_all,  // editing commands of the web view
  minimize,     // iconify
  zoom,         // maximise / restore
  fullscreen,   // enter / leave full screen
};

struct Accelerator {
  unsigned key = 0;        // a GDK key value
  unsigned modifiers = 0;  // GDK modifier bits
};

// "CmdOrCtrl+O", "Ctrl+Shift+Z", ...; "CmdOrCtrl"/"Cmd"/"Command" mean Control here.
// nullopt when the text is not a key combination.
std::optional<Accelerator> parse_accelerator(std::string_view text);

struct MenuItem {
  enum class Kind { predefined, custom, separator } kind = Kind::separator;
  PredefinedItem predefined = PredefinedItem::about;
  std::string id;     // custom items only
  std::string label;
  bool enabled = true;
  std::optional<Accelerator> accelerator;  // custom items only
};

struct Submenu {
  std::string title;
  bool enabled = true;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

struct MenuEvent {
  std::string id;
};

// Constructors. They fail (with a text naming the item) for a label or id that is empty where a
// text is needed or not valid UTF-8; the failure fails the menu hook and so the build.
Result<MenuItem> predefined_item(const AppHandle& app, PredefinedItem kind, std::string label);
Result<MenuItem> custom_item(const AppHandle& app, std::string id, std::string label, bool enabled,
                             std::optional<Accelerator> accelerator);
MenuItem separator_item();
Result<Submenu> make_submenu(const AppHandle& app, std::string title, bool enabled,
                             std::vector<MenuItem> items);
Result<MenuBar> make_menu_bar(const AppHandle& app, std::vector<Submenu> submenus);

}  // namespace kq::shell
