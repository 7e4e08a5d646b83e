/*
 * Connects the three IPC commands to gateway_chat, gateway_stream and gateway_cancel. Each command
 * checks its arguments in turn and rejects with the first error, before any request is made. The
 * two sending commands hand over a reply handler that settles the call, while cancel resolves by
 * itself.
 */
#include "lib/relay/relay_commands.h"

#include "lib/relay/relay_calls.h"
#include "shell/args.h"
#include "shell/channel.h"

namespace kq::relay {
namespace {

// A required text taken out of the arguments without a copy (a body may be 24 MiB).
Result<std::string> take_string(shell::Invocation& inv, std::string_view key) {
  if (inv.args.is_object()) {
    auto it = inv.args.find(key);
    // Leaves the argument moved-from, so it can be taken once. The type is checked first because
    // get_ref throws on a mismatch.
    if (it != inv.args.end() && it->is_string()) return std::move(it->get_ref<std::string&>());
  }
  return shell::arg_string(inv, key);  // the argument error
}

ReplyHandler answer_with(shell::Resolver resolver) {
  return [resolver = std::move(resolver)](Result<RelayReply> reply) {
    // A missing value alone rejects; an error status held in a RelayReply resolves like any other
    // answer.
    if (!reply) return resolver.reject(reply.error());
    resolver.resolve_json_text(relay_reply_json(std::move(reply).value()));
  };
}

class ChannelLines : public LineSink {
 public:
  explicit ChannelLines(shell::Channel channel) : channel_(std::move(channel)) {}
  // The line travels as a JSON string, so one that contains JSON still arrives as text.
  bool send(std::string text) override { return channel_.send(Json(std::move(text))); }
  void close() override { channel_.close(); }
  bool gone() const override { return channel_.page_gone(); }

 private:
  shell::Channel channel_;
};

}  // namespace

void run_gateway_chat(shell::Invocation& inv) {
  auto body = take_string(inv, "body");
  if (!body) return inv.resolver.reject(body.error());
  auto device = shell::arg_optional_string(inv, "device");
  if (!device) return inv.resolver.reject(device.error());
  // The lambda holds its own copies of the app and the page load because `inv` is just a reference
  // and the check may run later.
  gateway_chat(inv.app.state<RelaySettings>(), std::move(body).value(), std::move(device).value(),
               answer_with(inv.resolver), [app = inv.app, load = inv.page_load] { return !app.page_is(load); });
}

void run_gateway_stream(shell::Invocation& inv) {
  auto id = shell::arg_string(inv, "id");
  if (!id) return inv.resolver.reject(id.error());
  auto body = take_string(inv, "body");
  if (!body) return inv.resolver.reject(body.error());
  auto lines = shell::arg_channel(inv, "lines");
  if (!lines) return inv.resolver.reject(lines.error());
  auto device = shell::arg_optional_string(inv, "device");
  if (!device) return inv.resolver.reject(device.error());
  // No `abandoned` function is passed here: the sink's gone() tells when the page has left.
  gateway_stream(inv.app.state<RelaySettings>(), std::move(id).value(), std::move(body).value(),
                 std::move(device).value(), std::make_shared<ChannelLines>(std::move(lines).value()),
                 answer_with(inv.resolver));
}

void run_gateway_cancel(shell::Invocation& inv) {
  auto id = shell::arg_string(inv, "id");
  if (!id) return inv.resolver.reject(id.error());
  gateway_cancel(id.value());
  // Resolves whether or not a stream holds the id, since gateway_cancel returns nothing.
  inv.resolver.resolve(nullptr);
}

}  // namespace kq::relay
