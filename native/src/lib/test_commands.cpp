#include "lib/test_commands.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "shell/args.h"

namespace kq {

#ifdef KQ_TEST_HOOKS
namespace {

bool enabled() {
  const char* value = std::getenv("KQ_TEST_COMMANDS");
  return value && std::strcmp(value, "1") == 0;
}

std::int64_t count_arg(const shell::Invocation& inv) {
  return inv.args.is_object() ? inv.args.value("count", std::int64_t{0}) : 0;
}

}  // namespace

bool dispatch_test_command(shell::Invocation&& inv) {
  if (!enabled()) return false;
  if (inv.name == "test_stream") {
    // Sends `count` messages (`body` + " " + index) from a worker thread, then answers the count.
    auto lines = shell::arg_channel(inv, "lines");
    if (!lines) {
      inv.resolver.reject(lines.error());
      return true;
    }
    const std::int64_t count = count_arg(inv);
    auto text = shell::arg_optional_string(inv, "body");
    const std::string prefix = text && text.value() ? *text.value() : std::string("line");
    inv.app.spawn([channel = lines.value(), count, prefix, resolver = inv.resolver] {
      for (std::int64_t i = 0; i < count; ++i) channel.send(prefix + " " + std::to_string(i));
      resolver.resolve(count);
    });
    return true;
  }
  if (inv.name == "test_bytes") {
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(0, count_arg(inv)));
    inv.app.spawn([count, resolver = inv.resolver] {
      std::vector<std::uint8_t> bytes(count);
      for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
      resolver.resolve_bytes(std::move(bytes));
    });
    return true;
  }
  if (inv.name == "test_echo") {
    auto body = shell::arg_string(inv, "body");
    if (!body) inv.resolver.reject(body.error());
    else inv.resolver.resolve(body.value().size());
    return true;
  }
  if (inv.name == "test_first_paint") {
    // The page's first paint, as wall-clock milliseconds, for the start-up benchmark.
    const double at = inv.args.is_object() ? inv.args.value("at", 0.0) : 0.0;
    std::printf("first-paint %.3f\n", at);
    std::fflush(stdout);
    inv.resolver.resolve(nullptr);
    inv.app.quit();
    return true;
  }
  return false;
}
#else
bool dispatch_test_command(shell::Invocation&&) { return false; }
#endif

}  // namespace kq
