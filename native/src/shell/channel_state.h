// The native end of one page-side channel (internal to the shell).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kq::shell {

struct AppCore;

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

namespace detail {

struct ChannelState {
  ChannelState(std::shared_ptr<AppCore> core, std::uint64_t id, std::uint64_t page_load)
      : core(std::move(core)), id(id), page_load(page_load) {}
  ~ChannelState();

  bool send_text(std::string json);
  void close();
  bool page_gone() const;

  std::shared_ptr<AppCore> core;
  const std::uint64_t id;         // the page's number for it (unique within one load only)
  const std::uint64_t page_load;  // the load of the page that made it
  std::mutex mutex;
  std::uint64_t next = 0;
  bool closed = false;
};

}  // namespace detail
}  // namespace kq::shell
