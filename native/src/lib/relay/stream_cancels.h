// The registry through which gateway_cancel reaches a running stream, or one that has not
// started yet: stream id -> cancelled flag, behind one short lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kq::relay {

class StreamCancels {
 public:
  // Entries that a cancel makes for an id no stream holds (a stream that has not begun, or one
  // that has already ended) are kept up to this many; beyond it the oldest such entry goes.
  static constexpr std::size_t kEarlyCancelLimit = 4096;

  explicit StreamCancels(std::size_t early_cancel_limit = kEarlyCancelLimit);

  // A stream's registry step: inserts the id (not cancelled) when absent. True when the id was
  // already cancelled; the entry is then removed (the stream ends at once).
  bool begin(const std::string& id);

  // The cancellation check: true when the stream should stop (cancelled, or its entry is gone).
  bool should_stop(const std::string& id) const;

  // The end of a stream: removes the id.
  void end(const std::string& id);

  // gateway_cancel: flags the id, inserting it when absent.
  void cancel(const std::string& id);

  std::size_t size() const;

 private:
  struct Hasher {
    std::uint64_t k0, k1;
    std::size_t operator()(std::string_view id) const;
  };
  struct Entry {
    bool cancelled = false;
    std::uint64_t early = 0;  // its place among the early cancels (0: made by a stream)
  };
  void forget_early(Entry& entry);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry, Hasher> entries_;
  std::map<std::uint64_t, std::string> early_;  // oldest first
  std::uint64_t next_early_ = 1;
};

// The process-wide registry, created on first use.
StreamCancels& stream_cancels();

}  // namespace kq::relay
