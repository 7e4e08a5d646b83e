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
  ReadResult result = read_import(picked, path.value());
  if (auto* bytes = std::get_if<Bytes>(&result)) {
    inv.resolver.resolve_bytes(std::move(*bytes));
  } else {
    inv.resolver.reject(std::move(std::get<std::string>(result)));
  }
}

}  // namespace kq::menu
