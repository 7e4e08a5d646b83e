// A pending answer to one command request (internal to the shell and its tests).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "shell/gobject_ptr.h"

namespace kq::shell {

// An open file whose bytes are the reply (closed with the object).
struct FileReply {
  FileReply(int fd, std::size_t size, std::string failure_prefix)
      : fd(fd), size(size), failure_prefix(std::move(failure_prefix)) {}
  FileReply(const FileReply&) = delete;
  FileReply& operator=(const FileReply&) = delete;
  ~FileReply();
  int fd;
  std::size_t size;            // when opened; a file that shrank since gives what is there
  std::string failure_prefix;  // put before the cause when reading fails
};

struct Reply {
  enum class Kind { json, bytes, error, refused, file } kind = Kind::json;
  std::string text;  // JSON text (json, error) or the refusal's plain text
  GBytesPtr bytes;   // bytes
  bool owned = false;  // nothing but this reply holds `bytes`
  std::shared_ptr<FileReply> file = nullptr;  // file
  bool after_deliveries = false;  // reaches the page only after the deliveries queued before it
};

inline constexpr const char* kNoReply = "命令没有给出回复";

namespace detail {

struct PendingReply {
  // `finish` runs on the main thread through `post`, exactly once.
  PendingReply(std::function<void(std::shared_ptr<Reply>)> finish,
               std::function<void(std::function<void()>)> post)
      : finish_(std::move(finish)), post_(std::move(post)) {}
  ~PendingReply();

  void answer(Reply reply);
  bool answered() const { return answered_.load(); }
  // The answer then follows the channel messages queued before it (see Reply::after_deliveries).
  void follow_deliveries() { follows_deliveries_.store(true); }

 private:
  std::function<void(std::shared_ptr<Reply>)> finish_;
  std::function<void(std::function<void()>)> post_;
  std::atomic<bool> answered_{false};
  std::atomic<bool> follows_deliveries_{false};
};

}  // namespace detail
}  // namespace kq::shell
