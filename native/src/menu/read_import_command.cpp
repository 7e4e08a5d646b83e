// The IPC command read_import: decodes `path` and answers with the bytes or the one-line text.
#include "menu/read_import.h"
#include "shell/args.h"
#include "shell/invoke.h"

namespace kq::menu {

void run_read_import(kq::shell::Invocation& inv) {
  auto path = kq::shell::arg_string(inv, "path");
  if (!path) return inv.resolver.reject(path.error());
  // A lookup before Picked is registered throws; the command runner rejects with its text.
  Picked& picked = inv.app.state<Picked>();
  OpenResult opened = open_import(picked, path.value());
  if (auto* file = std::get_if<OpenFile>(&opened)) {
    // The page's own process reads the file: its bytes never pass through this one.
    const std::size_t size = file->size();
    inv.resolver.resolve_file(file->release(), size, std::string(kCannotRead));
  } else {
    inv.resolver.reject(std::move(std::get<std::string>(opened)));
  }
}

}  // namespace kq::menu
