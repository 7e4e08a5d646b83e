// Commands that only the app tests and benchmarks use. They exist only in builds with
// KQ_TEST_HOOKS and only when the process runs with KQ_TEST_COMMANDS=1.
#pragma once

#include "shell/invoke.h"

namespace kq {

// False when the name is not a test command or test commands are off.
bool dispatch_test_command(shell::Invocation&& invocation);

}  // namespace kq
