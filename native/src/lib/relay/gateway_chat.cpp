/*
 * Sends one chat request and gathers the answer in memory, to be handed over as a single reply.
 * The sink collects selected headers and a size-limited body while the transfer runs, and turns
 * the outcome into a reply when it ends. The completion handler is wrapped first, so replies and
 * errors alike pass through the key mask. It may run before the send function returns, when the
 * request is refused early, or later on the client's thread.
 */
#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "lib/relay/gateway_request.h"
#include "lib/relay/key_mask.h"
#include "lib/relay/relay_calls.h"
#include "lib/relay/utf8_text.h"

namespace kq::relay {
namespace {

// Kept in lower case, because received names are lowered before the comparison.
constexpr std::array<std::string_view, 4> kCopiedHeaders{"content-type", "x-gateway-provider", "x-gateway-model",
                                                         "x-gateway-country"};

// Accepts tab and printable ASCII only; a value with any other byte, such as UTF-8 text, is
// dropped.
bool is_header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

class ChatAnswer : public AnswerSink {
 public:
  ChatAnswer(ReplyHandler done, std::function<bool()> abandoned)
      : done_(std::move(done)), abandoned_(std::move(abandoned)) {}

  bool abandoned() const override { return abandoned_ && abandoned_(); }

  // Every status line starts the copy afresh: libcurl also shows the heads of a proxy's CONNECT
  // answer and of "100 Continue". Of a header sent twice the first value counts.
  void header_line(std::string_view line) override {
    if (head_done_) return;  // trailers after the body are no answer headers
    if (line.starts_with("HTTP/")) {
      headers_.clear();
      seen_.clear();
      return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name = lower(trimmed(line.substr(0, colon)));
    if (std::find(kCopiedHeaders.begin(), kCopiedHeaders.end(), name) == kCopiedHeaders.end()) return;
    // The name is recorded before its value is checked, so a later duplicate does not replace a
    // first value that was rejected.
    if (!seen_.insert(name).second) return;
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (is_header_text(value)) headers_.emplace(std::move(name), std::string(value));
  }

  // An answer that says it is too large is refused before any of its body is read.
  bool head(long, curl_off_t length) override {
    head_done_ = true;
    // libcurl reports an unknown length as -1, which passes here; the limit is then enforced piece
    // by piece.
    if (length > static_cast<curl_off_t>(kAnswerLimit)) return too_large();
    if (length > 0) body_.reserve(static_cast<std::size_t>(length));
    return true;
  }

  bool piece(std::string_view bytes) override {
    // Subtracting from the limit cannot wrap, since the body never grows beyond it, whereas adding
    // the two sizes could.
    if (bytes.size() > kAnswerLimit - body_.size()) return too_large();
    body_.append(bytes);
    return true;
  }

  void end(TransferEnd end) override {
    // Tested first, because a transfer stopped for its size may also look incomplete and would be
    // reported as a connection failure.
    if (too_large_) {
      done_(relay_error(502, kAnswerTooLarge, answer_too_large(kAnswerLimit)));
    } else if (!end.head_received) {
      done_(relay_error(502, "relay_failed", "无法连接到 AI 网关：" + end.error));
    } else if (!end.complete) {
      done_(relay_error(502, "relay_failed", "AI 网关的回答没有收完：" + end.error));
    } else {
      // Any status the gateway gives is passed on, so a complete 404 arrives as an ordinary reply
      // and not as a relay error.
      done_(RelayReply{static_cast<std::uint16_t>(end.status), std::move(headers_), utf8_lossy(body_)});
    }
  }

 private:
  bool too_large() {
    too_large_ = true;
    // Swapping with an empty string releases the buffer at once; clear() would normally keep its
    // capacity.
    std::string().swap(body_);
    return false;
  }

  ReplyHandler done_;
  std::function<bool()> abandoned_;
  std::map<std::string, std::string> headers_;
  std::set<std::string> seen_;
  bool head_done_ = false;
  bool too_large_ = false;
  std::string body_;
};

}  // namespace

std::string answer_too_large(std::size_t limit) {
  // The shift divides by 1048576 and rounds down: 33554432 bytes read as 32 MB.
  return "AI 的回答太大（超过 " + std::to_string(limit >> 20) + " MB），已停止";
}

ReplyHandler masked(const RelaySettings& settings, ReplyHandler done) {
  const auto* key = std::get_if<std::string>(&settings.access_key);
  // The mask is built from the key now and owned by the handler, so the settings need not outlive
  // the call. If the setting holds no key string, the mask gets an empty one.
  return [mask = KeyMask(key ? *key : std::string()), done = std::move(done)](Result<RelayReply> reply) {
    if (!reply) return done(Error{mask.mask(reply.error())});
    RelayReply value = std::move(reply).value();
    value.body = mask.mask(std::move(value.body));
    for (auto& [name, text] : value.headers) text = mask.mask(std::move(text));
    done(std::move(value));
  };
}

void gateway_chat(const RelaySettings& settings, std::string body, std::optional<std::string> device,
                  ReplyHandler done, std::function<bool()> abandoned) {
  // Has to come before the first exit, or an early failure would reach the caller unmasked.
  done = masked(settings, std::move(done));
  if (body.size() > kBodyLimit) return done(relay_error(413, "too_large", "请求体过大"));
  auto request = build_gateway_request(settings, std::move(body), device);
  // A request that cannot be built is reported as an Error, while the oversized body above is a
  // reply with status 413.
  if (!request) return done(Error{request.error()});
  GatewayRequest::send(std::move(request).value(), std::make_shared<ChatAnswer>(std::move(done), std::move(abandoned)));
}

}  // namespace kq::relay
