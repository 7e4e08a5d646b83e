#include "lib/extra_commands.h"

#include <array>

#include "lib/secret_commands.h"

namespace kq {
namespace {

// One row per command: {name, as_task, body}.
constexpr std::array<ExtraCommand, 3> kExtraCommands{{
    {"secret_read", true, kq::secrets::run_secret_read},
    {"secret_write", true, kq::secrets::run_secret_write},
    {"gateway_host", false, kq::secrets::run_gateway_host},
}};

}  // namespace

std::span<const ExtraCommand> extra_commands() { return kExtraCommands; }

}  // namespace kq
