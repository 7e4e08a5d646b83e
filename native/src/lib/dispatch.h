// The handler of the program's own IPC commands.
#pragma once

#include "shell/invoke.h"

namespace kq {

// True when the name is one of the program's commands (it then answers, at once or later);
// false for any other name (the shell answers "Command {name} not found"). Names match exactly.
bool dispatch_command(shell::Invocation&& invocation);

}  // namespace kq
