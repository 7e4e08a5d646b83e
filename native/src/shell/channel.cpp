#include "shell/channel.h"

#include "shell/app_core.h"
#include "shell/channel_state.h"

namespace kq::shell {
namespace detail {

// The posted closure captures the core and plain numbers, not this object, so it can run after the
// state is gone.
ChannelState::~ChannelState() { close(); }

// The lock is held while posting, so the main queue receives messages in index order.
// What reaches the main thread after its page has gone is dropped there: the new page may have
// a channel of the same number.
bool ChannelState::send_text(std::string json) {
  std::lock_guard lock(mutex);
  if (closed || !core) return false;
  if (page_gone()) {
    closed = true;
    return false;
  }
  const auto index = static_cast<std::int64_t>(next++);
  core->main_queue.post([core = core, id = static_cast<std::int64_t>(id), load = page_load, index, json = std::move(json)] {
    if (core->page_load.load() == load) core->deliver_to_page("message", id, index, "", json);
  });
  return true;
}

void ChannelState::close() {
  std::lock_guard lock(mutex);
  if (closed || !core) return;
  closed = true;
  if (page_gone()) return;
  core->main_queue.post([core = core, id = static_cast<std::int64_t>(id), load = page_load,
                         index = static_cast<std::int64_t>(next)] {
    if (core->page_load.load() == load) core->deliver_to_page("end", id, index, "", "");
  });
}

bool ChannelState::page_gone() const { return core && core->page_load.load() != page_load; }

}  // namespace detail

Channel::Channel(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

bool Channel::send(const Json& message) const {
  std::string text;
  try {
    text = message.dump();
  } catch (const Json::exception&) {
    return false;
  }
  return state_->send_text(std::move(text));
}

void Channel::close() const { state_->close(); }

std::uint64_t Channel::id() const { return state_->id; }

bool Channel::page_gone() const { return state_->page_gone(); }

}  // namespace kq::shell
