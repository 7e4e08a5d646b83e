// The process entry: assembles the shell in its fixed order and hands the main thread to the
// event loop. Every start-up failure ends the process with status 101 and one line on stderr.
#pragma once

#include <functional>

#include "shell/builder.h"

namespace kq {

inline constexpr int kStartupFailureStatus = 101;

[[noreturn]] void run(int argc, char** argv);

// Replacement parts for tests of the start-up failures (never set by the program).
struct StartupOverrides {
  shell::RandomSource random;                                 // instead of getentropy
  std::function<shell::MenuHook(shell::MenuHook)> menu_hook;  // wraps build_menu
  shell::ShellObservers observers;
};

[[noreturn]] void run_with(int argc, char** argv, const StartupOverrides& overrides);

}  // namespace kq
