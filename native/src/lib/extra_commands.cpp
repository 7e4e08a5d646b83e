#include "lib/extra_commands.h"

#include <array>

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

// One row per command: {name, as_task, body}.
constexpr std::array<ExtraCommand, 5> kExtraCommands{{
    {"secret_read", true, kq::secrets::run_secret_read},
    {"secret_write", true, kq::secrets::run_secret_write},
    {"gateway_host", false, kq::secrets::run_gateway_host},
    {"gateway_access", false, kq::secrets::run_gateway_access},
    {"memory_collect", false, run_memory_collect},
}};

}  // namespace

std::span<const ExtraCommand> extra_commands() { return kExtraCommands; }

}  // namespace kq
