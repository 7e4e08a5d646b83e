/*
 * Holds large replies and hands each out as slices that can be taken once. add registers a reply
 * and returns the id and sizes needed to ask for its pieces; take wraps one slice in a stream
 * whose completion callback does the bookkeeping. A reply leaves when all its pieces are finished,
 * when it has been idle too long, when newer ones need the room, or on clear. The state has no
 * lock, so everything, callbacks included, must stay on the main thread.
 */
#include "shell/reply_pieces.h"

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "shell/reply_stream.h"

namespace kq::shell {
namespace {

constexpr gint64 kIdleLimit = 60 * G_USEC_PER_SEC;
constexpr guint kSweepSeconds = 10;

// Gives the whole pages inside [data, data + size) back to the system; they read as zeros after.
void release_pages(const guint8* data, std::size_t size) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds the start up and the end down, so a page shared with neighbouring data is left alone.
  // With 4096-byte pages, address 5000 and size 10000 release only 8192 to 12288.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace

// Kept behind a shared_ptr so that stream callbacks can hold a weak reference and outlive the
// ReplyPieces.
struct ReplyPieces::State {
  struct Entry {
    GBytesPtr bytes;
    bool owned = false;
    std::vector<bool> taken;
    // Counts pieces whose streams were let go, whereas taken marks those handed out; the entry
    // must stay until the former is complete.
    std::size_t finished = 0;
    gint64 last_used = 0;
  };
  std::map<std::uint64_t, Entry> entries;
  std::uint64_t next_id = 1;
  std::size_t max_bytes = 0;
  guint sweep = 0;

  std::size_t bytes() const {
    std::size_t total = 0;
    for (const auto& [id, entry] : entries) total += g_bytes_get_size(entry.bytes.get());
    return total;
  }

  static gboolean on_sweep(gpointer data) {
    auto* self = static_cast<State*>(data);
    const gint64 now = g_get_monotonic_time();
    // Idle time is checked only at each sweep, so a reply may stay about ten seconds beyond the
    // limit.
    std::erase_if(self->entries, [now](const auto& item) { return now - item.second.last_used > kIdleLimit; });
    if (!self->entries.empty()) return G_SOURCE_CONTINUE;
    // Zero tells add to start a new timer and the destructor that there is none to remove.
    self->sweep = 0;
    return G_SOURCE_REMOVE;
  }
};

ReplyPieces::ReplyPieces(std::size_t max_held_bytes) : state_(std::make_shared<State>()) {
  state_->max_bytes = max_held_bytes;
}

ReplyPieces::~ReplyPieces() {
  // The timer holds a raw pointer to the state, so it must be removed before the state goes.
  if (state_->sweep) g_source_remove(state_->sweep);
}

ReplyPieces::Ticket ReplyPieces::add(GBytesPtr bytes, bool owned) {
  const std::size_t size = g_bytes_get_size(bytes.get());
  const std::uint64_t id = state_->next_id++;
  State::Entry entry;
  entry.bytes = std::move(bytes);
  entry.owned = owned;
  // Rounds up: a 10 MiB reply gets three pieces, the last of 2 MiB.
  entry.taken.assign((size + kPieceSize - 1) / kPieceSize, false);
  entry.last_used = g_get_monotonic_time();
  state_->entries.emplace(id, std::move(entry));
  // Ids grow, so the first entry is the oldest; the one just added is never dropped.
  while (state_->entries.size() > 1 && state_->bytes() > state_->max_bytes) {
    state_->entries.erase(state_->entries.begin());
  }
  if (!state_->sweep) state_->sweep = g_timeout_add_seconds(kSweepSeconds, &State::on_sweep, state_.get());
  return Ticket{id, size, kPieceSize};
}

ReplyPieces::Piece ReplyPieces::take(std::uint64_t id, std::size_t index) {
  auto it = state_->entries.find(id);
  if (it == state_->entries.end()) return {};
  State::Entry& entry = it->second;
  if (index >= entry.taken.size() || entry.taken[index]) return {};
  // Marked before the stream exists, so a second request for the same piece gets nothing.
  entry.taken[index] = true;
  entry.last_used = g_get_monotonic_time();
  const std::size_t size = g_bytes_get_size(entry.bytes.get());
  const std::size_t offset = index * kPieceSize;
  const std::size_t length = std::min(kPieceSize, size - offset);
  // The slice shares the memory and keeps its parent bytes alive, even if the entry is dropped
  // while the view is still reading.
  GBytesPtr piece(g_bytes_new_from_bytes(entry.bytes.get(), offset, length));
  // Runs on the main thread when the view lets go of the piece's stream.
  auto done = [weak = std::weak_ptr<State>(state_), id, offset, length] {
    auto state = weak.lock();
    if (!state) return;
    // Looked up again by id, because the entry may have been dropped since the piece was taken.
    auto found = state->entries.find(id);
    if (found == state->entries.end()) return;
    State::Entry& held = found->second;
    held.last_used = g_get_monotonic_time();
    if (held.owned) release_pages(static_cast<const guint8*>(g_bytes_get_data(held.bytes.get(), nullptr)) + offset, length);
    if (++held.finished == held.taken.size()) state->entries.erase(found);
  };
  return Piece{GObjectPtr<GInputStream>(reply_stream_new(piece.get(), std::move(done))), length};
}

// Streams already handed out stay readable through their own references; a running timer stops at
// its next sweep if nothing new was added.
void ReplyPieces::clear() { state_->entries.clear(); }

std::size_t ReplyPieces::held() const { return state_->entries.size(); }

std::size_t ReplyPieces::held_bytes() const { return state_->bytes(); }

}  // namespace kq::shell
