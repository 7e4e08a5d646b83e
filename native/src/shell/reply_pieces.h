// Large binary replies, which the page fetches in pieces (internal to the shell; main thread only).
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "shell/gobject_ptr.h"

namespace kq::shell {

// The view spends time on every piece of one response in proportion to the pieces before it, so a
// reply of many megabytes is handed over as pieces of this size, fetched a few at a time.
inline constexpr std::size_t kPieceSize = std::size_t{4} << 20;

// Bytes all held replies may take together; past it the oldest replies are dropped (a fetch of
// their pieces then finds nothing). The newest reply is always kept, whatever its size.
inline constexpr std::size_t kMaxHeldBytes = std::size_t{512} << 20;

class ReplyPieces {
 public:
  struct Ticket {
    std::uint64_t id = 0;
    std::size_t size = 0;
    std::size_t piece_size = 0;
  };

  explicit ReplyPieces(std::size_t max_held_bytes = kMaxHeldBytes);
  ~ReplyPieces();
  ReplyPieces(const ReplyPieces&) = delete;
  ReplyPieces& operator=(const ReplyPieces&) = delete;

  // Holds `bytes` until each piece was taken once, none was for a minute, or newer replies need
  // the room (see kMaxHeldBytes). `owned`: nothing else
  // reads these bytes, so the memory of a piece the view has finished with is given back at once.
  Ticket add(GBytesPtr bytes, bool owned);

  struct Piece {
    GObjectPtr<GInputStream> stream;  // null for an unknown reply, an index out of range or a piece taken before
    std::size_t length = 0;
  };
  Piece take(std::uint64_t id, std::size_t index);

  // Drops every held reply (a new page cannot ask for the old page's pieces).
  void clear();

  std::size_t held() const;
  std::size_t held_bytes() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kq::shell
