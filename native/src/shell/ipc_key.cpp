/*
 * Draws the per-launch key from a pluggable random source and compares keys without revealing
 * where they differ.
 */
#include "shell/ipc_key.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "shell/z85.h"

namespace kq::shell {

int system_random(void* buffer, std::size_t size) {
  return getentropy(buffer, size) == 0 ? 0 : errno;
}

Result<std::string> draw_ipc_key(const RandomSource& source) {
  // One pass is enough for these 16 bytes; the loop keeps each request within the limit should the
  // array grow.
  std::array<std::uint8_t, 16> bytes{};
  constexpr std::size_t kMaxRequest = 256;  // getentropy's limit per call
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t request = std::min(kMaxRequest, bytes.size() - done);
    if (const int error = source(bytes.data() + done, request); error != 0) {
      return Error{"内部错误：无法从系统随机源读取 IPC 密钥：" + std::string(std::strerror(error)) +
                   " (os error " + std::to_string(error) + ")"};
    }
    done += request;
  }
  // Z85 turns four bytes into five characters, so 16 bytes fit exactly and give 20.
  return *z85_encode(bytes);
}

bool keys_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered without an early exit.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace kq::shell
