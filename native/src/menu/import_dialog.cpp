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

  picked.add(paths);

  kq::Json payload = kq::Json::array();
  for (const auto& path : paths) {
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return PickOutcome::not_sent;
    payload.push_back(path);
  }
  return announce(payload).ok() ? PickOutcome::announced : PickOutcome::not_sent;
}

}  // namespace kq::menu
