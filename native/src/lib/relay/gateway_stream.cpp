#include "lib/relay/gateway_request.h"
#include "lib/relay/key_mask.h"
#include "lib/relay/relay_calls.h"
#include "lib/relay/stream_cancels.h"
#include "lib/relay/utf8_text.h"

namespace kq::relay {
namespace {

// The page's lines with the access key masked out. A message always ends at a line feed (or is
// the answer's last bytes), and the key holds none, so no key is ever split between two messages.
class MaskedLines : public LineSink {
 public:
  MaskedLines(std::shared_ptr<LineSink> lines, KeyMask mask) : lines_(std::move(lines)), mask_(std::move(mask)) {}
  bool send(std::string text) override { return lines_->send(mask_.mask(std::move(text))); }
  void close() override { lines_->close(); }
  bool gone() const override { return lines_->gone(); }

 private:
  std::shared_ptr<LineSink> lines_;
  KeyMask mask_;
};

// Forwards a 2xx answer as messages that each end after the last line feed received so far, so
// no line and no UTF-8 character is ever split; anything else is read whole as the reply's body.
class StreamAnswer : public AnswerSink {
 public:
  StreamAnswer(std::string id, std::shared_ptr<LineSink> lines, ReplyHandler done)
      : id_(std::move(id)), lines_(std::move(lines)), done_(std::move(done)) {}

  bool head(long status, curl_off_t length) override {
    forwarding_ = status >= 200 && status <= 299;
    if (!forwarding_ && length > static_cast<curl_off_t>(kAnswerLimit)) return too_large(kAnswerLimit);
    return forwarding_ ? keep_going() : true;
  }

  bool piece(std::string_view bytes) override {
    if (!forwarding_) {
      if (bytes.size() > kAnswerLimit - body_.size()) return too_large(kAnswerLimit);
      body_.append(bytes);
      return true;
    }
    received_ += bytes.size();
    if (received_ > kStreamLimit) return too_large(kStreamLimit);
    // Only the new bytes are searched, so the cost stays in proportion to the answer's size.
    const auto last = bytes.rfind('\n');
    if (last == std::string_view::npos) {
      if (bytes.size() > kLineLimit - buffer_.size()) return too_large(kLineLimit);
      buffer_.append(bytes);
      return keep_going();
    }
    if (bytes.find('\n') > kLineLimit - buffer_.size()) return too_large(kLineLimit);
    std::string whole;
    if (buffer_.empty()) {
      whole.assign(bytes.substr(0, last + 1));
    } else {
      buffer_.append(bytes.substr(0, last + 1));
      whole.swap(buffer_);
    }
    const std::string_view rest = bytes.substr(last + 1);
    if (rest.size() > kLineLimit) return too_large(kLineLimit);
    buffer_.assign(rest);
    if (!lines_->send(utf8_lossy(whole))) {
      page_gone_ = true;  // nothing more can reach the page: end as if the answer had
      return false;
    }
    return keep_going();
  }

  void end(TransferEnd end) override {
    const auto status = static_cast<std::uint16_t>(end.status);
    RelayReply outcome;
    if (too_large_) {
      outcome = relay_error(502, kAnswerTooLarge, answer_too_large(too_large_));
    } else if (cancelled_ || page_gone_ || lines_->gone()) {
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

  bool abandoned() const override { return lines_->gone(); }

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

  bool too_large(std::size_t limit) {
    too_large_ = limit;
    std::string().swap(buffer_);
    std::string().swap(body_);
    return false;
  }

  std::string id_;
  std::shared_ptr<LineSink> lines_;
  ReplyHandler done_;
  bool forwarding_ = false;
  bool cancelled_ = false;
  bool page_gone_ = false;
  std::size_t too_large_ = 0;  // the limit the answer passed
  std::size_t received_ = 0;
  std::string buffer_;
  std::string body_;
};

}  // namespace

void gateway_stream(const RelaySettings& settings, std::string id, std::string body,
                    std::optional<std::string> device, std::shared_ptr<LineSink> lines, ReplyHandler done) {
  const auto* key = std::get_if<std::string>(&settings.access_key);
  lines = std::make_shared<MaskedLines>(std::move(lines), KeyMask(key ? *key : std::string()));
  done = masked(settings, std::move(done));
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
