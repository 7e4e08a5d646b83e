// The stream a scheme reply is read from (internal to the shell).
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <functional>

namespace kq::shell {

// The web view reads a reply in pieces and sends each piece to the page's process as one message;
// a message over 4 KiB travels through a shared-memory segment made for it alone, which costs far
// more than the bytes. Pieces of this size stay inside one ordinary message.
inline constexpr std::size_t kReplyPiece = 3840;

// A pollable stream over `bytes` (its own reference) that hands out at most kReplyPiece bytes per
// read. `done`, when given, runs once the view has let go of the stream.
GInputStream* reply_stream_new(GBytes* bytes, std::function<void()> done = {});

}  // namespace kq::shell
