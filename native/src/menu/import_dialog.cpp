#include "menu/import_dialog.h"

#include <glib.h>

namespace kq::menu {

kq::shell::OpenPanel books_open_panel() {
  return kq::shell::OpenPanel{{kq::shell::FileFilter{"书籍", {"epub", "cbz", "zip", "pdf"}}}, true};
}

PickOutcome record_pick(Picked& picked, const std::optional<std::vector<kq::shell::PickedFile>>& files,
                        const Announce& announce) {
  if (!files) return PickOutcome::nothing;
  std::vector<std::string> paths;
  for (const auto& file : *files) {
    if (file.path) paths.push_back(*file.path);
  }
  if (paths.empty()) return PickOutcome::nothing;

  // Only paths the page is told of are recorded: one it never hears of could never be read.
  kq::Json payload = kq::Json::array();
  for (const auto& path : paths) {
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return PickOutcome::not_sent;
    payload.push_back(path);
  }
  // Recorded before the event goes out, so the page's first read finds them.
  const std::vector<std::string> added = picked.add(paths);
  if (announce(payload).ok()) return PickOutcome::announced;
  for (const auto& path : added) picked.take(path);
  return PickOutcome::not_sent;
}

}  // namespace kq::menu
