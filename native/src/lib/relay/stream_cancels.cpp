/*
 * Keeps the cancel flags that streams poll, with one mutex over both maps. A stream calls begin,
 * then should_stop as it goes, then end; cancel may come before, between or after these. Entries
 * made by cancel are also listed in early_ by rising number, so the oldest can be dropped at the
 * limit.
 */
#include "lib/relay/stream_cancels.h"

#include <glib.h>

#include "lib/siphash.h"

namespace kq::relay {
namespace {

std::uint64_t random_u64() {
  return (static_cast<std::uint64_t>(g_random_int()) << 32) | g_random_int();
}

}  // namespace

std::size_t StreamCancels::Hasher::operator()(std::string_view id) const {
  SipHasher13 hasher(k0, k1);
  hasher.write(id);
  return static_cast<std::size_t>(hasher.finish().h1);
}

StreamCancels::StreamCancels(std::size_t early_cancel_limit)
    : limit_(early_cancel_limit), entries_(16, Hasher{random_u64(), random_u64()}) {}

// Call it before erasing an entry, or early_ keeps a number whose entry is gone. The caller must
// hold the mutex.
void StreamCancels::forget_early(Entry& entry) {
  if (entry.early != 0) early_.erase(entry.early);
  entry.early = 0;
}

bool StreamCancels::begin(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = entries_.try_emplace(id);
  // An id already present and not cancelled is shared, not refused: the first end removes it, and
  // should_stop then turns true for the other holder.
  if (inserted || !it->second.cancelled) return false;
  forget_early(it->second);
  entries_.erase(it);
  return true;
}

bool StreamCancels::should_stop(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  return it == entries_.end() || it->second.cancelled;
}

void StreamCancels::end(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  forget_early(it->second);
  entries_.erase(it);
}

void StreamCancels::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = entries_.try_emplace(id);
  it->second.cancelled = true;
  // The id was known, so the flag is enough; a repeated early cancel keeps its old place.
  if (!inserted) return;
  if (limit_ == 0) {
    entries_.erase(it);
    return;
  }
  // With a limit of 2, cancelling a, b and c drops a. The entry goes first because its key is read
  // from the early_ record.
  if (early_.size() >= limit_) {
    entries_.erase(early_.begin()->second);
    early_.erase(early_.begin());
  }
  it->second.early = next_early_++;
  early_.emplace(it->second.early, id);
}

std::size_t StreamCancels::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

StreamCancels& stream_cancels() {
  // Never destroyed: the relay's thread may still look at it while the process exits.
  static StreamCancels* registry = new StreamCancels;
  return *registry;
}

}  // namespace kq::relay
