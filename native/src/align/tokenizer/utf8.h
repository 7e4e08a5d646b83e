// Small UTF-8 helpers of the tokenizer (texts reach it already checked as valid UTF-8).
#pragma once

#include <cstddef>
#include <string_view>

namespace kq::align::utf8 {

// Length in bytes of the character that starts with `lead` (1 for a stray continuation byte).
inline std::size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// The code point at `text[pos]`; `length` receives its byte length.
char32_t decode(std::string_view text, std::size_t pos, std::size_t& length);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid(std::string_view text);

// White_Space characters, as the tokenizer format's added-token stripping understands them.
bool is_whitespace(char32_t c);

}  // namespace kq::align::utf8
