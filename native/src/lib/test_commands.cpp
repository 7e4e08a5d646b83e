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

// Only the exact value "1" turns the commands on; unset, empty or "true" leaves them off. The
// variable is read again on each dispatch.
bool enabled() {
  const char* value = std::getenv("KQ_TEST_COMMANDS");
  return value && std::strcmp(value, "1") == 0;
}


// Answers an argument error; the command was taken.
bool reject(const shell::Invocation& inv, std::string text) {
  inv.resolver.reject(std::move(text));
  return true;
}

}  // namespace

bool dispatch_test_command(shell::Invocation&& inv) {
  if (!enabled()) return false;
  if (inv.name == "test_stream") {
    // Sends `count` messages (`body` + " " + index) from a worker thread, then answers the count.
    auto lines = shell::arg_channel(inv, "lines");
    if (!lines) return reject(inv, lines.error());
    auto count = shell::arg_integer(inv, "count");
    if (!count) return reject(inv, count.error());
    auto text = shell::arg_optional_string(inv, "body");
    if (!text) return reject(inv, text.error());
    const std::string prefix = text.value().value_or("line");
    inv.app.spawn([channel = lines.value(), count = count.value(), prefix, resolver = inv.resolver] {
      for (std::int64_t i = 0; i < count; ++i) channel.send(prefix + " " + std::to_string(i));
      resolver.resolve(count);
    });
    return true;
  }
  if (inv.name == "test_bytes") {
    auto asked = shell::arg_integer(inv, "count");
    if (!asked) return reject(inv, asked.error());
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(0, asked.value()));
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
  if (inv.name == "test_note") {
    // One line from the page on standard output, for tests that run the app without WebDriver
    // (the driver ends its session when the web process dies).
    auto text = shell::arg_string(inv, "text");
    if (!text) return reject(inv, text.error());
    std::printf("test-note %s\n", text.value().c_str());
    std::fflush(stdout);
    inv.resolver.resolve(nullptr);
    return true;
  }
  if (inv.name == "test_first_paint") {
    // The page's first paint, as wall-clock milliseconds, for the start-up benchmark.
    auto at = shell::arg_number(inv, "at");
    if (!at) return reject(inv, at.error());
    std::printf("first-paint %.3f\n", at.value());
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
