// The relay's three calls, apart from the IPC layer: gateway_chat posts one request and hands
// back the whole answer; gateway_stream forwards the answer line by line as it comes;
// gateway_cancel stops a stream (or one that has not started yet).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/relay/relay_reply.h"
#include "lib/relay_settings.h"
#include "shell/result.h"

namespace kq::relay {

// A request body above this many bytes is refused with 413.
inline constexpr std::size_t kBodyLimit = 25'165'824;

// Gets the reply, or the one-line text the command rejects with ("HTTP 客户端初始化失败").
// Called once, from the relay client's thread or from the caller's.
using ReplyHandler = std::function<void(Result<RelayReply>)>;

// Where a stream's lines go: the page's channel. send() is false once nothing reaches the page.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual bool send(std::string text) = 0;
  virtual void close() = 0;
};

void gateway_chat(const RelaySettings& settings, std::string body, std::optional<std::string> device,
                  ReplyHandler done);

void gateway_stream(const RelaySettings& settings, std::string id, std::string body,
                    std::optional<std::string> device, std::shared_ptr<LineSink> lines, ReplyHandler done);

void gateway_cancel(const std::string& id);

}  // namespace kq::relay
