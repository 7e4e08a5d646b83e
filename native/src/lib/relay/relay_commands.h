// The IPC commands gateway_chat, gateway_stream (tasks) and gateway_cancel (at once).
#pragma once

#include "shell/invoke.h"

namespace kq::relay {

void run_gateway_chat(shell::Invocation& inv);
void run_gateway_stream(shell::Invocation& inv);
void run_gateway_cancel(shell::Invocation& inv);

}  // namespace kq::relay
