// The relay's three calls, apart from the IPC layer: gateway_chat posts one request and hands
// back the whole answer; gateway_stream forwards the answer line by line as it comes;
// gateway_cancel stops a stream (or one that has not started yet).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/relay/relay_reply.h"
#include "lib/relay_settings.h"
#include "shell/result.h"

namespace kq::relay {

// A request body above this many bytes is refused with 413.
inline constexpr std::size_t kBodyLimit = 25'165'824;

// Answers no real gateway gives: they are cut off as soon as they pass the limit, and the reply
// is relay_error(502, kAnswerTooLarge, answer_too_large(limit)). The longest real answers (a
// translation of a crowded page at 16,000 tokens, an assistant answer at 6,000) are well below
// 100 KB as a whole and 10 KB in their longest line.
inline constexpr std::size_t kAnswerLimit = std::size_t{32} << 20;   // a whole answer (and an error answer)
inline constexpr std::size_t kLineLimit = std::size_t{1} << 20;      // one line of a stream
inline constexpr std::size_t kStreamLimit = std::size_t{256} << 20;  // a whole stream, keep-alive comments included
inline constexpr std::string_view kAnswerTooLarge = "answer_too_large";

// "AI 的回答太大（超过 N MB），已停止"
std::string answer_too_large(std::size_t limit);

// Gets the reply, or the one-line text the command rejects with ("HTTP 客户端初始化失败").
// Called once, from the relay client's thread or from the caller's.
using ReplyHandler = std::function<void(Result<RelayReply>)>;

// `done` with the access key masked out of the reply it gets (body, header values, error text).
ReplyHandler masked(const RelaySettings& settings, ReplyHandler done);

// Where a stream's lines go: the page's channel. send() is false once nothing reaches the page.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual bool send(std::string text) = 0;
  virtual void close() = 0;
  // True once the page these lines were for has gone (reloaded, navigated, its process ended).
  virtual bool gone() const { return false; }
};

// `abandoned` turns true once nobody waits for the answer (the page that asked has gone): the
// transfer then ends without reading the rest.
void gateway_chat(const RelaySettings& settings, std::string body, std::optional<std::string> device,
                  ReplyHandler done, std::function<bool()> abandoned = {});

void gateway_stream(const RelaySettings& settings, std::string id, std::string body,
                    std::optional<std::string> device, std::shared_ptr<LineSink> lines, ReplyHandler done);

void gateway_cancel(const std::string& id);

}  // namespace kq::relay
