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
  ChannelState(std::shared_ptr<AppCore> core, std::uint64_t id) : core(std::move(core)), id(id) {}
  ~ChannelState();

  bool send_text(std::string json);
  void close();

  std::shared_ptr<AppCore> core;
  const std::uint64_t id;
  std::mutex mutex;
  std::uint64_t next = 0;
  bool closed = false;
};

}  // namespace detail
}  // namespace kq::shell
