/*
 * Feeds files dropped on the window into the import panel's own path: the accepted extensions come
 * from the panel's filters, and each dropped path is wrapped as a PickedFile for on_books_picked.
 */
#include "menu/book_drop.h"

#include <glib.h>

#include <utility>

#include "menu/import_dialog.h"
#include "menu/import_menu.h"

namespace kq::menu {

kq::shell::FileDropHandler book_drop_handler() {
  std::vector<std::string> extensions;
  for (const auto& filter : books_open_panel().filters) {
    extensions.insert(extensions.end(), filter.extensions.begin(), filter.extensions.end());
  }
  return kq::shell::FileDropHandler{std::move(extensions), &on_books_dropped};
}

void on_books_dropped(kq::shell::AppHandle& app, std::vector<std::string> paths) {
  std::vector<kq::shell::PickedFile> files;
  files.reserve(paths.size());
  for (auto& path : paths) {
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // The URI is built before the path is moved away; when conversion fails, as for a relative
    // path, it stays empty and the path is still passed on.
    files.push_back(kq::shell::PickedFile{uri ? uri : "", std::move(path)});
  }
  on_books_picked(app, std::move(files));
}

}  // namespace kq::menu
