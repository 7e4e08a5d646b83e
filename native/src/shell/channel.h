// A native handle to one ordered page-side channel (for example the `lines` of a stream).
#pragma once

#include <memory>
#include <string>

#include "shell/json.h"

namespace kq::shell {

namespace detail {
struct ChannelState;
}

// Messages carry running indexes from 0 and reach the page in the order send() was called, from
// whichever thread. When the last copy of the Channel is destroyed (or close() is called) an end
// mark with the next index is sent; the page removes the channel once every message before the
// mark has been delivered. Copyable; thread-safe.
class Channel {
 public:
  Channel(std::shared_ptr<detail::ChannelState> state);

  // Queues one message. False when the value cannot be written as JSON text (invalid UTF-8);
  // then nothing is sent and the index is not used.
  bool send(const Json& message) const;

  // Sends the end mark now (idempotent); later sends are dropped.
  void close() const;

  std::uint64_t id() const;

  // True once the page that made the channel has gone (reloaded, navigated away, its process
  // ended): nothing sent reaches any page any more.
  bool page_gone() const;

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

}  // namespace kq::shell
