// Files dropped on the window from other programs (a file manager, the desktop). The web view
// hands a page only the addresses of dropped files, never the files, so the shell takes drops of
// local files itself and gives their paths to the program; every other drop goes on to the page.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace kq::shell {

// Registered by the program as managed state (Builder::manage); without it every drop goes to
// the page.
struct FileDropHandler {
  // Names taken, by their ending after a dot, without the dot; any letter case.
  std::vector<std::string> extensions;
  // Called on the main thread with the absolute paths of one drop, in the order the source gave.
  std::function<void(AppHandle&, std::vector<std::string> paths)> on_drop;
};

// The absolute paths of the local files (file:// on this machine) listed in a text/uri-list whose
// names end in one of `extensions`, in list order; other entries and comment lines are left out.
std::vector<std::string> dropped_file_paths(std::string_view uri_list, const std::vector<std::string>& extensions);

struct AppCore;

// Takes drops of such files on the main window's web view (internal; main thread, once).
void take_file_drops(AppCore& core);

}  // namespace kq::shell
