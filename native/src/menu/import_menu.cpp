#include "menu/import_menu.h"

namespace kestal_quob_lib::menu {

void handle_menu_event(kq::shell::AppHandle&, std::string_view) {}

}  // namespace kestal_quob_lib::menu
