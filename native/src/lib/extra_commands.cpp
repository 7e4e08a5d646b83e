#include "lib/extra_commands.h"

#include <array>

#include "lib/secret_commands.h"

namespace kq {
namespace {

// One row per command: {name, as_task, body}.
constexpr std::array<ExtraCommand, 3> kExtraCommands{{
    {"secret_read", true, kestal_quob_lib::secrets::run_secret_read},
    {"secret_write", true, kestal_quob_lib::secrets::run_secret_write},
    {"gateway_host", false, kestal_quob_lib::secrets::run_gateway_host},
}};

}  // namespace

std::span<const ExtraCommand> extra_commands() { return kExtraCommands; }

}  // namespace kq
