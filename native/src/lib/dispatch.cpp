/*
 * Looks an invocation's name up in a fixed table, then in the extra commands, and leaves other
 * names to the test commands. The matching row decides whether its body runs at once on the
 * caller's thread or as a task on the worker pool. A std::exception that leaves a body becomes a
 * rejection on either path. The first match wins, so a name in the fixed table hides an equal one
 * further on.
 */
#include "lib/dispatch.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "align/embed_commands.h"
#include "lib/extra_commands.h"
#include "lib/open_url.h"
#include "lib/relay/relay_commands.h"
#include "lib/test_commands.h"
#include "menu/read_import.h"
#include "shell/args.h"

namespace kq {
namespace {

using shell::Invocation;
using Body = void (*)(Invocation&);

// A task runs on the worker pool and answers by itself; a failure that escapes it still answers.
void start_task(Invocation&& inv, Body body) {
  // Taken out before the next line moves `inv` away.
  auto app = inv.app;
  // Copies of the closure share this one invocation, which lives until the last copy is gone, so
  // the body and the handlers below use the same resolver.
  auto task = std::make_shared<Invocation>(std::move(inv));
  app.spawn([task, body] {
    try {
      body(*task);
    } catch (const std::exception& e) {
      task->resolver.reject(e.what());
    } catch (...) {
      task->resolver.reject("命令意外失败");
    }
  });
}

void run_now(Invocation&& inv, Body body) {
  try {
    body(inv);
  } catch (const std::exception& e) {
    inv.resolver.reject(e.what());
  }
}

void cmd_open_url(Invocation& inv) {
  auto url = shell::arg_string(inv, "url");
  if (!url) return inv.resolver.reject(url.error());
  if (auto opened = open_url(url.value()); !opened) return inv.resolver.reject(opened.error());
  inv.resolver.resolve(nullptr);
}

struct Command {
  std::string_view name;
  bool as_task;
  Body body;
};

constexpr std::array<Command, 7> kCommands{{
    {"open_url", false, cmd_open_url},
    {"gateway_cancel", false, kq::relay::run_gateway_cancel},
    {"gateway_chat", true, kq::relay::run_gateway_chat},
    {"gateway_stream", true, kq::relay::run_gateway_stream},
    {"read_import", true, kq::menu::run_read_import},
    {"embed_texts", true, kq::align::run_embed_texts},
    {"embed_release", true, kq::align::run_embed_release},
}};

}  // namespace

bool dispatch_command(shell::Invocation&& invocation) {
  for (const Command& command : kCommands) {
    if (invocation.name == command.name) {
      // The invocation is moved from here on, so the loop must not go round again.
      command.as_task ? start_task(std::move(invocation), command.body) : run_now(std::move(invocation), command.body);
      return true;
    }
  }
  for (const ExtraCommand& command : extra_commands()) {
    if (invocation.name == command.name) {
      command.as_task ? start_task(std::move(invocation), command.run) : run_now(std::move(invocation), command.run);
      return true;
    }
  }
  return dispatch_test_command(std::move(invocation));
}

}  // namespace kq
