// Commands of ours beyond the seven page commands (credential store, gateway host, ...).
// Add an entry to the table in extra_commands.cpp; dispatch_command consults it after the seven.
#pragma once

#include <span>
#include <string_view>

#include "shell/invoke.h"

namespace kq {

struct ExtraCommand {
  std::string_view name;   // exact, lower case with underscores
  bool as_task;            // true: runs on the worker pool; false: runs at once on the main thread
  void (*run)(shell::Invocation& invocation);  // decodes its arguments and answers through the resolver
};

std::span<const ExtraCommand> extra_commands();

}  // namespace kq
