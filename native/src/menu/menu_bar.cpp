/*
 * Builds the menu bar from top to bottom and passes its events on to the import code. Each menu is
 * gathered in an Items list, which the submenu helper turns into a finished submenu. All lists and
 * the helper share one error string, so steps can be chained without a check after each, and
 * build_menu looks at the result once at the end.
 */
#include "menu/menu_bar.h"

#include <string>
#include <utility>
#include <vector>

#include "menu/import_menu.h"

namespace kq::menu {

using shell::MenuItem;
using shell::PredefinedItem;

Result<shell::MenuItem> import_books_item(const shell::AppHandle& app) {
  // A malformed accelerator leaves the item without one; it is not a failure.
  return shell::custom_item(app, std::string(kImportBooksId), "导入书籍\u2026", true,
                            shell::parse_accelerator("CmdOrCtrl+O"));
}

Result<shell::MenuItem> show_all_item(const shell::AppHandle& app) {
  return shell::predefined_item(app, PredefinedItem::show_all, "全部显示");
}

namespace {

// Collects items in order; the first failure wins and ends the building.
class Items {
 public:
  // The string belongs to the caller and must outlive this object; while it is empty, nothing has
  // failed yet.
  explicit Items(std::string* error) : error_(error) {}
  // Once an error is recorded, later items are dropped and their own errors ignored, so the first
  // message survives. The argument is evaluated before the call, so those items are still created.
  Items& add(Result<MenuItem> item) {
    if (!error_->empty()) return *this;
    if (!item) *error_ = item.error();
    else items_.push_back(std::move(item).value());
    return *this;
  }
  // Adds without looking at the error, as a list built after a failure is never used.
  Items& separator() {
    items_.push_back(shell::separator_item());
    return *this;
  }
  // Moves the items out, so call it once, when the list is complete.
  std::vector<MenuItem> take() { return std::move(items_); }

 private:
  std::string* error_;
  std::vector<MenuItem> items_;
};

}  // namespace

Result<shell::MenuBar> build_menu(shell::AppHandle& app) {
  const std::string name(app.context().config.product_name);
  std::string error;
  std::vector<shell::Submenu> submenus;
  // Submenus are appended in call order, which fixes their order in the bar. After an error it
  // does nothing and leaves the items untaken.
  auto submenu = [&](std::string title, Items& items) {
    if (!error.empty()) return;
    auto made = shell::make_submenu(app, std::move(title), true, items.take());
    if (!made) error = made.error();
    else submenus.push_back(std::move(made).value());
  };

  // The product name serves as this menu's title and also completes the about, hide and quit
  // labels.
  Items application(&error);
  application.add(shell::predefined_item(app, PredefinedItem::about, "关于" + name))
      .separator()
      .add(shell::predefined_item(app, PredefinedItem::hide, "隐藏" + name))
      .add(shell::predefined_item(app, PredefinedItem::hide_others, "隐藏其他"))
      .add(show_all_item(app))
      .separator()
      .add(shell::predefined_item(app, PredefinedItem::quit, "退出" + name));
  submenu(name, application);

  Items file(&error);
  file.add(import_books_item(app)).separator().add(shell::predefined_item(app, PredefinedItem::close_window, "关闭窗口"));
  submenu("文件", file);

  Items edit(&error);
  edit.add(shell::predefined_item(app, PredefinedItem::undo, "撤销"))
      .add(shell::predefined_item(app, PredefinedItem::redo, "重做"))
      .separator()
      .add(shell::predefined_item(app, PredefinedItem::cut, "剪切"))
      .add(shell::predefined_item(app, PredefinedItem::copy, "拷贝"))
      .add(shell::predefined_item(app, PredefinedItem::paste, "粘贴"))
      .add(shell::predefined_item(app, PredefinedItem::select_all, "全选"));
  submenu("编辑", edit);

  Items window(&error);
  window.add(shell::predefined_item(app, PredefinedItem::minimize, "最小化"))
      .add(shell::predefined_item(app, PredefinedItem::zoom, "缩放"))
      .add(shell::predefined_item(app, PredefinedItem::fullscreen, "进入全屏幕"));
  submenu("窗口", window);

  // The single exit for failures above. If the redo item fails, for example, the rest of its menu
  // is dropped, neither that submenu nor the next is made, and the text of the redo error is
  // returned.
  if (!error.empty()) return Error{error};
  return shell::make_menu_bar(app, std::move(submenus));
}

void forward_menu_event(shell::AppHandle& app, const shell::MenuEvent& event) {
  kq::menu::handle_menu_event(app, event.id);
}

}  // namespace kq::menu
