// The per-launch IPC key: 16 random bytes from the operating system, Z85-encoded (20 characters).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace kq::shell {

// Fills `size` bytes (at most 256) or returns the errno of the failed request.
using RandomSource = std::function<int(void* buffer, std::size_t size)>;

// getentropy(3): returns 0 or errno.
int system_random(void* buffer, std::size_t size);

// Reads 16 bytes in requests of at most 256 bytes and encodes them. The error text names the
// operating-system error.
Result<std::string> draw_ipc_key(const RandomSource& source = system_random);

// Constant-time comparison (the time depends only on the lengths).
bool keys_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace kq::shell
