#include "lib/relay/gateway_request.h"
#include "lib/relay/relay_calls.h"
#include "lib/relay/stream_cancels.h"
#include "lib/relay/utf8_text.h"

namespace kq::relay {
namespace {

// Forwards a 2xx answer as messages that each end after the last line feed received so far, so
// no line and no UTF-8 character is ever split; anything else is read whole as the reply's body.
class StreamAnswer : public AnswerSink {
 public:
  StreamAnswer(std::string id, std::shared_ptr<LineSink> lines, ReplyHandler done)
      : id_(std::move(id)), lines_(std::move(lines)), done_(std::move(done)) {}

  bool head(long status) override {
    forwarding_ = status >= 200 && status <= 299;
    return forwarding_ ? keep_going() : true;
  }

  bool piece(std::string_view bytes) override {
    if (!forwarding_) {
      body_.append(bytes);
      return true;
    }
    buffer_.append(bytes);
    const auto last = buffer_.rfind('\n');
    if (last != std::string::npos) {
      std::string message = utf8_lossy(std::string_view(buffer_).substr(0, last + 1));
      buffer_.erase(0, last + 1);
      if (!lines_->send(std::move(message))) {
        page_gone_ = true;  // nothing more can reach the page: end as if the answer had
        return false;
      }
    }
    return keep_going();
  }

  void end(TransferEnd end) override {
    const auto status = static_cast<std::uint16_t>(end.status);
    RelayReply outcome;
    if (cancelled_ || page_gone_) {
      outcome = RelayReply{status, {}, {}};
    } else if (!end.head_received) {
      outcome = relay_error(502, "relay_failed", "无法连接到 AI 网关：" + end.error);
    } else if (!end.complete) {
      outcome = relay_error(502, "relay_failed", "AI 网关的回答没有收完：" + end.error);
    } else if (forwarding_) {
      if (!buffer_.empty()) lines_->send(utf8_lossy(buffer_));  // the tail without a line feed
      outcome = RelayReply{status, {}, {}};
    } else {
      outcome = RelayReply{status, {}, utf8_lossy(body_)};
    }
    finish(lines_, id_, done_, std::move(outcome));
  }

  // The channel's end reaches the page first, then the id leaves the registry, then the reply.
  static void finish(const std::shared_ptr<LineSink>& lines, const std::string& id, const ReplyHandler& done,
                     Result<RelayReply> outcome) {
    lines->close();
    stream_cancels().end(id);
    done(std::move(outcome));
  }

 private:
  // The cancellation check, made before each wait for the next piece.
  bool keep_going() {
    if (!stream_cancels().should_stop(id_)) return true;
    cancelled_ = true;
    return false;
  }

  std::string id_;
  std::shared_ptr<LineSink> lines_;
  ReplyHandler done_;
  bool forwarding_ = false;
  bool cancelled_ = false;
  bool page_gone_ = false;
  std::string buffer_;
  std::string body_;
};

}  // namespace

void gateway_stream(const RelaySettings& settings, std::string id, std::string body,
                    std::optional<std::string> device, std::shared_ptr<LineSink> lines, ReplyHandler done) {
  if (stream_cancels().begin(id)) {
    // Cancelled before it began: no request, no message.
    lines->close();
    return done(RelayReply{200, {}, {}});
  }
  if (body.size() > kBodyLimit) {
    return StreamAnswer::finish(lines, id, done, relay_error(413, "too_large", "请求体过大"));
  }
  auto request = build_gateway_request(settings, std::move(body), device);
  if (!request) return StreamAnswer::finish(lines, id, done, Error{request.error()});
  GatewayRequest::send(std::move(request).value(), std::make_shared<StreamAnswer>(id, lines, std::move(done)));
}

void gateway_cancel(const std::string& id) { stream_cancels().cancel(id); }

}  // namespace kq::relay
