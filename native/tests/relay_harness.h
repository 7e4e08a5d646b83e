// Blocking helpers over the relay's asynchronous calls, for tests against the fake gateway.
#pragma once

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "fake_gateway.h"
#include "lib/relay/relay_calls.h"

namespace kq::testing {

// Lets a test call the relay as if it were synchronous. chat() and stream() start a call with a
// handler from Pending, whose promise the reply fulfils, and block until the Outcome is there.
// RecordedLines stands at the receiving end of a stream and guards its state with a mutex, so a
// test can wait on it while lines arrive. The remaining helpers prepare the environment, the
// settings and the pieces of scripted answers.
inline constexpr const char* kTestKey = "gw_0123456789abcdefABCDEF0123456789";

// A call's outcome: the reply and its JSON form, or the rejection text.
struct Outcome {
  bool rejected = false;
  std::string error;
  relay::RelayReply reply;
  std::string json;
};

// Serves one call: the promise takes a single reply, and get() empties the future. ready() only
// looks, so it may be called repeatedly before get().
class Pending {
 public:
  relay::ReplyHandler handler() {
    // The handler shares ownership of the promise, so a reply that arrives after get() gave up and
    // this object is gone still has a place to go.
    return [promise = promise_](Result<relay::RelayReply> reply) {
      Outcome outcome;
      if (!reply) {
        outcome.rejected = true;
        outcome.error = reply.error();
      } else {
        // Copied before the next line moves the reply away; the other order would store an emptied
        // one.
        outcome.reply = reply.value();
        outcome.json = relay::relay_reply_json(std::move(reply).value());
      }
      promise->set_value(std::move(outcome));
    };
  }
  bool ready(std::chrono::milliseconds within) {
    return future_.wait_for(within) == std::future_status::ready;
  }
  Outcome get() {
    if (future_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) throw std::runtime_error("no reply");
    return future_.get();
  }

 private:
  std::shared_ptr<std::promise<Outcome>> promise_ = std::make_shared<std::promise<Outcome>>();
  // Must stay below promise_: members are initialised in order of declaration, and this one reads
  // the promise.
  std::future<Outcome> future_ = promise_->get_future();
};

// The page's channel: records messages; after `accept` messages it reports the page gone.
// With `keep` false it only counts them and their bytes (for streams of hundreds of megabytes).
class RecordedLines : public relay::LineSink {
 public:
  explicit RecordedLines(std::size_t accept = SIZE_MAX, bool keep = true) : accept_(accept), keep_(keep) {}
  // With accept = 2 the third call returns false and is neither counted nor stored.
  bool send(std::string text) override {
    std::lock_guard lock(mutex_);
    if (closed_ || sent_ >= accept_) return false;
    ++sent_;
    // Counted before the move, after which the text's size is unspecified.
    bytes_ += text.size();
    if (keep_) messages_.push_back(std::move(text));
    changed_.notify_all();
    return true;
  }
  std::size_t bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::string joined() const {
    std::string all;
    // messages() takes the lock; holding it here as well would deadlock, as the mutex is not
    // recursive.
    for (const auto& m : messages()) all += m;
    return all;
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Counts accepted messages, kept or not. close() wakes the wait but does not satisfy it, so too
  // few messages give false after 30 seconds.
  bool wait_for_messages(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sent_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  std::size_t accept_;
  bool keep_;
  std::size_t sent_ = 0;
  std::size_t bytes_ = 0;
  bool closed_ = false;
};

// libcurl reads proxies from these variables, so a setting on the developer's machine could send
// test requests elsewhere.
inline void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
}

inline relay::RelaySettings settings_for(const std::string& base_address) {
  return relay::RelaySettings{base_address, std::string(kTestKey)};
}

inline Outcome chat(const relay::RelaySettings& settings, std::string body,
                    std::optional<std::string> device = std::nullopt) {
  Pending pending;
  relay::gateway_chat(settings, std::move(body), std::move(device), pending.handler());
  return pending.get();
}

// The caller keeps its own share of `lines` to inspect after the reply.
inline Outcome stream(const relay::RelaySettings& settings, const std::string& id, std::string body,
                      const std::shared_ptr<RecordedLines>& lines, std::optional<std::string> device = std::nullopt) {
  Pending pending;
  relay::gateway_stream(settings, id, std::move(body), std::move(device), lines, pending.handler());
  return pending.get();
}

// The blank line ends the event. `data` must be a single line, since only its first line gets the
// "data: " prefix.
inline std::string sse(const std::string& event, const std::string& data) {
  return "event: " + event + "\ndata: " + data + "\n\n";
}

// A piece of an answer as bytes (a JSON text cannot hold a split UTF-8 character).
inline nlohmann::json bytes(const std::string& raw) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
  nlohmann::json piece{{"base64", text}};
  g_free(text);
  return piece;
}

inline std::string sha256(const std::string& bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text(hex);
  g_free(hex);
  return text;
}

}  // namespace kq::testing
