// The import path's reaction to menu selections.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/dialog.h"

namespace kq::menu {

// Called on the main thread for every menu event; acts only on the id "import-books", for which it
// opens the multi-file panel and returns at once.
void handle_menu_event(kq::shell::AppHandle& app, std::string_view id);

// A new page cannot ask for the picks announced to the one before it: they are dropped.
void forget_picks(kq::shell::AppHandle& app);

// The panel's completion callback (on the dialog service's thread); nullopt when cancelled.
// Never throws: a failure is written to standard error.
void on_books_picked(const kq::shell::AppHandle& app, std::optional<std::vector<kq::shell::PickedFile>> files);

}  // namespace kq::menu
