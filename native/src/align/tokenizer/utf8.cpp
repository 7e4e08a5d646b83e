/*
 * Decodes and checks UTF-8 one character at a time. decode trusts the continuation bytes it masks,
 * while valid checks them before using decode to test the resulting code point.
 */
#include "align/tokenizer/utf8.h"

namespace kq::align::utf8 {

// `pos` must lie inside `text`. A sequence cut off by the end is read as one raw byte. For
// example, E4 B8 AD gives 0x4000 + 0xE00 + 0x2D = U+4E2D.
char32_t decode(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  length = char_length(byte(0));
  if (pos + length > text.size()) length = 1;
  switch (length) {
    case 1: return byte(0);
    case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) | (char32_t(byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
  }
}

bool valid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) { ++i; continue; }
    std::size_t n = char_length(lead);
    if (n == 1 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    std::size_t length = 0;
    const char32_t c = decode(text, i, length);
    // Smallest value that needs `n` bytes; C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    const char32_t smallest = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace kq::align::utf8
