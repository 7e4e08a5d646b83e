/*
 * Builds and validates the menu as plain data, without creating a widget. Labels, titles and ids
 * pass one text check before they are stored, and a failure comes back as an Error instead of a
 * half-made item. Accelerator text is parsed separately into a GDK key and modifier bits, which
 * the caller then passes to a custom item.
 */
#include "shell/menu.h"

#include <gdk/gdk.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace kq::shell {
namespace {

Result<void> check_text(std::string_view what, std::string_view text) {
  if (text.empty()) return Error{std::string(what) + " 为空"};
  // With an explicit length GLib also rejects embedded NUL bytes, which would cut the text short
  // once it is passed on as a C string.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return Error{std::string(what) + " 不是有效的 UTF-8"};
  }
  return {};
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

// Each token before the last must be a modifier and the last is the key: "Ctrl+Shift+Z" sets the
// two modifier bits and then the key z. In "Ctrl++" the remainder after the first plus is "+",
// which is taken as the key.
std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accel;
  std::string_view rest = text;
  while (true) {
    const auto plus = rest.find('+', 1);  // a lone "+" key is the last token
    std::string_view token = rest.substr(0, plus);
    if (plus == std::string_view::npos) {
      // Reached for empty text and for a trailing plus, as in "Ctrl+".
      if (token.empty()) return std::nullopt;
      std::string name(token);
      if (name.size() == 1) {
        // Letters are stored in lower case; Shift counts only when it is named as a modifier.
        accel.key = gdk_unicode_to_keyval(static_cast<unsigned char>(std::tolower(name[0])));
      } else {
        accel.key = gdk_keyval_from_name(name.c_str());
        if (accel.key == GDK_KEY_VoidSymbol || accel.key == 0) {
          // GDK key names are case-sensitive, so "escape" fails at first and is retried as
          // "Escape".
          std::string capital = lower(name);
          capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
          accel.key = gdk_keyval_from_name(capital.c_str());
        }
      }
      if (accel.key == GDK_KEY_VoidSymbol || accel.key == 0) return std::nullopt;
      return accel;
    }
    const std::string modifier = lower(token);
    if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "cmd" || modifier == "command" ||
        modifier == "ctrl" || modifier == "control") {
      accel.modifiers |= GDK_CONTROL_MASK;
    } else if (modifier == "shift") {
      accel.modifiers |= GDK_SHIFT_MASK;
    } else if (modifier == "alt" || modifier == "option") {
      accel.modifiers |= GDK_MOD1_MASK;
    } else if (modifier == "super" || modifier == "meta") {
      accel.modifiers |= GDK_SUPER_MASK;
    } else {
      return std::nullopt;
    }
    rest = rest.substr(plus + 1);
  }
}

Result<MenuItem> predefined_item(const AppHandle&, PredefinedItem kind, std::string label) {
  if (auto ok = check_text("菜单项标签", label); !ok) return Error{ok.error()};
  MenuItem item;
  item.kind = MenuItem::Kind::predefined;
  item.predefined = kind;
  item.label = std::move(label);
  return item;
}

Result<MenuItem> custom_item(const AppHandle&, std::string id, std::string label, bool enabled,
                             std::optional<Accelerator> accelerator) {
  if (auto ok = check_text("菜单项 id", id); !ok) return Error{ok.error()};
  // The id is already known to be valid here, so it can be quoted to tell which item failed.
  if (auto ok = check_text("菜单项标签", label); !ok) return Error{ok.error() + "（" + id + "）"};
  MenuItem item;
  item.kind = MenuItem::Kind::custom;
  item.id = std::move(id);
  item.label = std::move(label);
  item.enabled = enabled;
  item.accelerator = accelerator;
  return item;
}

// A default MenuItem has the separator kind.
MenuItem separator_item() { return MenuItem{}; }

Result<Submenu> make_submenu(const AppHandle&, std::string title, bool enabled, std::vector<MenuItem> items) {
  if (auto ok = check_text("菜单标题", title); !ok) return Error{ok.error()};
  return Submenu{std::move(title), enabled, std::move(items)};
}

// Makes no check of its own, so it succeeds even for an empty list.
Result<MenuBar> make_menu_bar(const AppHandle&, std::vector<Submenu> submenus) {
  return MenuBar{std::move(submenus)};
}

}  // namespace kq::shell
