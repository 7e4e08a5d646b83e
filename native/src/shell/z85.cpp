/*
 * Encodes bytes as Z85 text one four-byte word at a time, and refuses input that doesn't split
 * into whole words.
 */
#include "shell/z85.h"

namespace kq::shell {

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t word = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                         (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char digits[5];
    // Remainders give the lowest digit first, so the buffer fills from the back: word 86 becomes
    // "00011".
    for (int d = 4; d >= 0; --d) {
      digits[d] = kZ85Alphabet[word % 85];
      word /= 85;
    }
    out.append(digits, 5);
  }
  return out;
}

}  // namespace kq::shell
