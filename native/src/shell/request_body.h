// Reading the rest of a command request's body (internal to the shell).
#pragma once

#include <gio/gio.h>

#include <cstddef>

#include "shell/gobject_ptr.h"
#include "shell/result.h"

namespace kq::shell {

// A request body is held in memory whole: one longer than this is refused.
inline constexpr std::size_t kMaxBody = std::size_t{1} << 30;

// "命令参数太大".
inline constexpr const char* kBodyTooLarge = "命令参数太大";

// Appends what is left of `in` to `head` (taken over) in large blocks, blocking, and returns the
// whole body. A body of more than `limit` bytes is refused as soon as its size passes the limit,
// without reading on; a read error gives "读取命令参数失败：" and the stream's message.
Result<GBytesPtr> read_body(GInputStream* in, GByteArray* head, std::size_t limit = kMaxBody);

}  // namespace kq::shell
