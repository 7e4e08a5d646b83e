// Book files dropped on the window from other programs: recorded in Picked and announced with
// the event `import-books` exactly like a pick of the import panel, so the page imports them the
// same way.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/file_drop.h"

namespace kq::menu {

// The handler the program registers: the import panel's extensions, and on_books_dropped.
kq::shell::FileDropHandler book_drop_handler();

void on_books_dropped(kq::shell::AppHandle& app, std::vector<std::string> paths);

}  // namespace kq::menu
