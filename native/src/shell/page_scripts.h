// The page scripts the shell injects (sources in native/src/shell/page/).
#pragma once

#include <string>
#include <string_view>

#include "shell/page_scripts.inc"

namespace kq::shell {

// The IPC global with the launch's key (inserted as a JSON string, i.e. as data).
std::string render_ipc_script(std::string_view key);

// alert/confirm through the dialog plugin; under automation the browser's own dialogs stay.
std::string render_dialog_script(bool automation);

}  // namespace kq::shell
