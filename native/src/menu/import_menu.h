// The import path's reaction to menu selections.
#pragma once

#include <string_view>

#include "shell/app.h"

namespace kestal_quob_lib::menu {

// Called on the main thread for every menu event; acts only on the id "import-books".
void handle_menu_event(kq::shell::AppHandle& app, std::string_view id);

}  // namespace kestal_quob_lib::menu
