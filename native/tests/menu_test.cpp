// The menu bar as GTK builds it, and Ctrl+O through the accelerator, under a real X display.
#include "menu/menu_bar.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/app_context.h"
#include "lib/catalogue.h"
#include "shell/app_core.h"
#include "shell/builder.h"

namespace {

using kq::shell::Accelerator;
using kq::shell::parse_accelerator;

// The menu hook holds a raw pointer to events, so a Built has to stay at one address for as long
// as menu events can arrive.
struct Built {
  std::shared_ptr<kq::shell::AppCore> core;
  std::vector<std::string> events;
};

// Builds the application with the real menu hook; menu events are recorded instead of handled.
std::unique_ptr<Built> build_app() {
  // On the heap, so the address of events taken below is still right after the pointer is returned
  // to the test.
  auto built = std::make_unique<Built>();
  auto builder = kq::shell::Builder::create();
  if (!builder) return nullptr;
  auto* events = &built->events;
  builder.value().menu(kq::menu::build_menu).on_menu_event(
      [events](kq::shell::AppHandle&, const kq::shell::MenuEvent& e) { events->push_back(e.id); });
  auto app = std::move(builder.value()).build(kq::build_app_context(kq::embedded_catalogue()));
  if (!app) return nullptr;
  // The app is a local and goes away at the return; the shared pointer locked here keeps the core
  // alive for the test.
  built->core = app.value().handle().core().self.lock();
  return built;
}

// Flattens the menu bar into one list: a top-level menu gives "# " plus its label, followed by its
// rows, with a dash for a separator. Comparing that list checks order, grouping and labels at
// once. A top-level item must have a submenu.
std::vector<std::string> rows_of(GtkWidget* menu_bar) {
  std::vector<std::string> rows;
  // The caller owns the list GTK returns but not the widgets in it; g_autoptr frees just the list.
  g_autoptr(GList) tops = gtk_container_get_children(GTK_CONTAINER(menu_bar));
  for (GList* top = tops; top; top = top->next) {
    GtkMenuItem* item = GTK_MENU_ITEM(top->data);
    rows.push_back(std::string("# ") + gtk_menu_item_get_label(item));
    GtkWidget* submenu = gtk_menu_item_get_submenu(item);
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(submenu));
    for (GList* child = children; child; child = child->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(child->data)) rows.push_back("—");
      else rows.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
    }
  }
  return rows;
}

class MenuTest : public testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running, so the GTK calls in the tests
  // are not reached without a display.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
  }
};

// Separators count as rows: 7 + 3 + 7 + 3 makes the twenty, and the four headings come on top.
TEST_F(MenuTest, FourMenusAndTwentyRowsInOrder) {
  auto built = build_app();
  ASSERT_TRUE(built);
  const std::vector<std::string> expected{
      "# 青栞书影台", "关于青栞书影台", "—", "隐藏青栞书影台", "隐藏其他", "全部显示", "—", "退出青栞书影台",
      "# 文件", "导入书籍\u2026", "—", "关闭窗口",
      "# 编辑", "撤销", "重做", "—", "剪切", "拷贝", "粘贴", "全选",
      "# 窗口", "最小化", "缩放", "进入全屏幕",
  };
  EXPECT_EQ(rows_of(built->core->menu_bar), expected);
}

// Sends a real key press through the X server, so the whole path from keyboard focus through the
// accelerator group to the menu hook is covered.
TEST_F(MenuTest, CtrlOGivesExactlyOneImportBooksEvent) {
  auto built = build_app();
  ASSERT_TRUE(built);
  auto& core = *built->core;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), core.menu_bar, FALSE, FALSE, 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_box_pack_start(GTK_BOX(box), entry, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  // A window answers only to the accelerator groups attached to it; without this line Ctrl+O would
  // not reach the menu row.
  gtk_window_add_accel_group(GTK_WINDOW(window), core.accel_group);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_widget_show_all(window);
  while (!gtk_widget_get_mapped(window)) gtk_main_iteration();
  // Being mapped does not mean the window is settled, so events are pumped for at least 200 ms (20
  // rounds of 10 ms) before going on.
  for (int i = 0; i < 20; ++i) {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(10'000);
  }
  // The process id keeps the title apart from windows of other test runs on the same display,
  // since xdotool finds the window by title.
  const std::string title = "kq-menu-test-" + std::to_string(getpid());
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  for (int i = 0; i < 10; ++i) {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(10'000);
  }
  // The anchors make the whole title match. The --sync options wait for the window to appear and
  // take focus, and && sends the key only when that worked.
  const std::string command = "xdotool search --sync --name '^" + title +
                              "$' windowfocus --sync && xdotool key --clearmodifiers ctrl+o";
  // This blocks the thread that runs GTK, so the key press is handled only by the event loops
  // below.
  ASSERT_EQ(std::system(command.c_str()), 0);
  // A deadline in microseconds: the loop leaves at the first event, or after 8 seconds with none,
  // and then the comparison below fails.
  const gint64 end = g_get_monotonic_time() + 8 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < end && built->events.empty()) {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(10'000);
  }
  // Let any duplicate show up before counting.
  for (int i = 0; i < 30; ++i) {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(10'000);
  }
  EXPECT_EQ(built->events, std::vector<std::string>{"import-books"});
  gtk_widget_destroy(window);
}

// Returns the first row with this label from the submenus, or nullptr when there is none.
// Top-level labels are not compared. The widget still belongs to the menu.
GtkWidget* find_row(GtkWidget* menu_bar, const std::string& label) {
  g_autoptr(GList) tops = gtk_container_get_children(GTK_CONTAINER(menu_bar));
  for (GList* top = tops; top; top = top->next) {
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top->data));
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(submenu));
    for (GList* child = children; child; child = child->next) {
      if (!GTK_IS_SEPARATOR_MENU_ITEM(child->data) &&
          label == gtk_menu_item_get_label(GTK_MENU_ITEM(child->data))) {
        return GTK_WIDGET(child->data);
      }
    }
  }
  return nullptr;
}

TEST_F(MenuTest, CloseWindowClosesTheWindowAndQuitEndsTheEventLoop) {
  auto built = build_app();
  ASSERT_TRUE(built);
  auto& core = *built->core;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  core.window = window;
  GtkWidget* menu_bar = core.menu_bar;
  // GObject sets the local variable to null when the window is destroyed. The loop and the check
  // below rely on that, and the variable must stay in scope until then.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  gtk_widget_show(window);
  gtk_menu_item_activate(GTK_MENU_ITEM(find_row(menu_bar, "关闭窗口")));
  // Gives the destruction up to about half a second (50 rounds of 10 ms) and stops as soon as the
  // pointer is cleared.
  for (int i = 0; i < 50 && window; ++i) {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(10'000);
  }
  EXPECT_EQ(window, nullptr) << "关闭窗口 destroys the window";

  // The window is gone by now, so the core must not keep pointing at it when the quit row is
  // activated.
  core.window = nullptr;
  // The row has to be activated from inside gtk_main, because quitting acts on a loop that is
  // already running. The timeout is only queued here and fires once the loop starts.
  g_timeout_add(0, [](gpointer row) {
    gtk_menu_item_activate(GTK_MENU_ITEM(row));
    return G_SOURCE_REMOVE;
  }, find_row(menu_bar, "退出青栞书影台"));
  // Without this guard a quit row that does nothing would hang the test. After 5 seconds it ends
  // the loop itself and records the failure.
  const guint guard = g_timeout_add_seconds(5, [](gpointer) {
    gtk_main_quit();
    ADD_FAILURE() << "退出 did not end the event loop";
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  EXPECT_TRUE(core.quitting);
  g_source_remove(guard);
}

TEST(Accelerator, ParsesCombinations) {
  auto ctrl_o = parse_accelerator("CmdOrCtrl+O");
  ASSERT_TRUE(ctrl_o);
  // The key is the lower-case symbol although the text has a capital O; the capital does not imply
  // Shift, as the modifiers show.
  EXPECT_EQ(ctrl_o->key, static_cast<unsigned>(GDK_KEY_o));
  EXPECT_EQ(ctrl_o->modifiers, static_cast<unsigned>(GDK_CONTROL_MASK));
  auto shift_z = parse_accelerator("Ctrl+Shift+Z");
  ASSERT_TRUE(shift_z);
  EXPECT_EQ(shift_z->modifiers, static_cast<unsigned>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  auto f11 = parse_accelerator("F11");
  ASSERT_TRUE(f11);
  EXPECT_EQ(f11->key, static_cast<unsigned>(GDK_KEY_F11));
  // In turn: no text, a modifier with no key after it, an unknown modifier, and a key name that
  // does not exist.
  for (const char* bad : {"", "CmdOrCtrl+", "Hyper+O", "CmdOrCtrl+NoSuchKey"}) {
    EXPECT_FALSE(parse_accelerator(bad)) << bad;
  }
}

}  // namespace
