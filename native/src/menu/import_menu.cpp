/*
 * Carries an import from the menu selection to the page: the menu event opens the panel, whose
 * callback passes the chosen files to record_pick, which records them in the shared Picked state
 * and emits the event. Exceptions end as a line on standard error in both steps.
 */
#include "menu/import_menu.h"

#include <cstdio>
#include <exception>

#include "menu/import_dialog.h"
#include "menu/picked.h"

namespace kq::menu {

void handle_menu_event(kq::shell::AppHandle& app, std::string_view id) {
  if (id != kImportBooksEvent) return;
  try {
    kq::shell::AppHandle handle = app;  // the callback outlives this call
    app.dialog().pick_files(books_open_panel(), [handle](std::optional<std::vector<kq::shell::PickedFile>> files) {
      on_books_picked(handle, std::move(files));
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "导入书籍：打不开选择文件的窗口：%s\n", e.what());
  }
}

void forget_picks(kq::shell::AppHandle& app) {
  // Without a registered Picked there is nothing to forget, so a null result is skipped.
  if (auto* picked = app.try_state<Picked>()) picked->clear();
}

void on_books_picked(const kq::shell::AppHandle& app, std::optional<std::vector<kq::shell::PickedFile>> files) {
  try {
    if (!files) return;
    Picked& picked = app.state<Picked>();
    // Capturing app by reference is enough here, because record_pick calls the lambda before it
    // returns and does not keep it.
    PickOutcome outcome = record_pick(picked, files, [&app](const kq::Json& payload) {
      return app.emit(kImportBooksEvent, payload);
    });
    if (outcome == PickOutcome::not_sent) {
      std::fprintf(stderr, "导入书籍：挑中的文件名无法交给页面（不是合法的 UTF-8），没有发出导入事件\n");
    }
  } catch (const std::exception& e) {
    // This runs on the dialog service's thread: nothing may escape it.
    std::fprintf(stderr, "导入书籍：%s\n", e.what());
  }
}

}  // namespace kq::menu
