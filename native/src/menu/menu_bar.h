// The native menu bar: four menus of predefined items and the program's item `import-books`.
#pragma once

#include "shell/builder.h"

namespace kq::menu {

inline constexpr std::string_view kImportBooksId = "import-books";

// The menu hook: the application menu, 文件, 编辑 and 窗口; fails with the first item that
// cannot be made.
Result<shell::MenuBar> build_menu(shell::AppHandle& app);

Result<shell::MenuItem> import_books_item(const shell::AppHandle& app);
Result<shell::MenuItem> show_all_item(const shell::AppHandle& app);

// The menu-event listener: hands the item's id to handle_menu_event.
void forward_menu_event(shell::AppHandle& app, const shell::MenuEvent& event);

}  // namespace kq::menu
