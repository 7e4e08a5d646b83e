// One command request from the page and the means to answer it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/json.h"

typedef struct _GBytes GBytes;

namespace kq::shell {

namespace detail {
struct PendingReply;
}

// Answers one request. Copyable; thread-safe; the first answer wins and later ones are ignored.
// Any thread may answer: the reply is handed to the web view on the main thread. A request whose
// last Resolver copy is dropped unanswered is rejected with "命令没有给出回复", so the page's
// promise always settles.
class Resolver {
 public:
  explicit Resolver(std::shared_ptr<detail::PendingReply> pending);

  void resolve(Json value) const;                          // success, application/json
  void resolve_json_text(std::string json) const;          // the same, already written (must be valid JSON)
  void resolve_bytes(std::vector<std::uint8_t> bytes) const;  // success, application/octet-stream -> ArrayBuffer
  void resolve_bytes(GBytes* bytes) const;                 // the same without a copy (takes its own reference)
  // The same with the bytes of the open regular file `fd` (taken over; `size` when opened), which
  // the page's own process reads, so they never pass through this one. A failed read rejects with
  // `failure_prefix` and the cause.
  void resolve_file(int fd, std::size_t size, std::string failure_prefix) const;
  void reject(std::string message) const;                  // failure, a JSON string: the page gets a plain string
  bool answered() const;
  // For a command with a channel: its answer reaches the page after the channel's messages that
  // were sent before it (deliveries to the page may wait their turn; the answer does not).
  void follow_page_deliveries() const;

 private:
  std::shared_ptr<detail::PendingReply> pending_;
};

struct Invocation {
  std::string name;  // the command name exactly as the page sent it
  Json args;         // the JSON object of named arguments ({} when the page sent none)
  AppHandle app;
  Resolver resolver;
  std::uint64_t page_load = 0;  // the load of the page that sent it (AppCore::page_load)
};

}  // namespace kq::shell
