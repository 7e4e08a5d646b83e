#include "lib/extra_commands.h"

#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "lib/secret_commands.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace kq {
namespace {

// memory_collect {} -> null: the page has let go of a closed book and asks for its memory back.
void run_memory_collect(shell::Invocation& inv) {
  inv.app.release_page_memory();
  inv.resolver.resolve(nullptr);
}

// data_free {} -> number: bytes free on the disk of the page's data folder. WebKit aborts a
// transaction whose commit cannot be written without giving any error; the page asks this to
// tell the user whether the disk is full.
void run_data_free(shell::Invocation& inv) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(inv.app.data_directory(), error);
  if (error) return inv.resolver.reject("无法读取数据盘的剩余空间（" + error.message() + "）");
  inv.resolver.resolve(static_cast<double>(space.available));
}

// One row per command: {name, as_task, body}.
constexpr std::array<ExtraCommand, 6> kExtraCommands{{
    {"secret_read", true, kq::secrets::run_secret_read},
    {"secret_write", true, kq::secrets::run_secret_write},
    {"gateway_host", false, kq::secrets::run_gateway_host},
    {"gateway_access", false, kq::secrets::run_gateway_access},
    {"memory_collect", false, run_memory_collect},
    {"data_free", false, run_data_free},
}};

}  // namespace

std::span<const ExtraCommand> extra_commands() { return kExtraCommands; }

}  // namespace kq
