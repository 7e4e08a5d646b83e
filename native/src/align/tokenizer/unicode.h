// Character classes and transforms of the tokenizer, on ICU's Unicode data. Each predicate says
// which test of the tokenizer library it stands for: the library mixes the Rust standard
// library's current tables with an older (Unicode 8.0) category table for punctuation and
// "other" characters, and the same choice is made here from ICU's character ages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kq::align::unicode {

bool is_white_space(char32_t c);   // White_Space (Rust char::is_whitespace)
bool is_alphanumeric(char32_t c);  // Alphabetic or a number (Rust char::is_alphanumeric)
bool is_numeric(char32_t c);       // Nd, Nl, No (Rust char::is_numeric)
bool is_letter(char32_t c);        // L (the \p{L} of the regular expressions)
bool is_control(char32_t c);       // Cc (Rust char::is_control)
bool is_mark(char32_t c);          // Mn, Mc, Me as of Unicode 9.0 (the normalisation tables' version)
bool is_nonspacing_mark_v8(char32_t c);  // Mn as of Unicode 8.0
bool is_word(char32_t c);          // the \w of the regular expressions
// Pc Pd Pe Pf Pi Po Ps as of Unicode 8.0, or ASCII punctuation.
bool is_punctuation_v8(char32_t c);
// Cc Cf Co Cs as of Unicode 8.0.
bool is_other_v8(char32_t c);

enum class Form { nfc, nfd, nfkc, nfkd };
// As the library normalises: with the data of Unicode 9.0 (later characters are left alone).
std::string normalize(std::string_view text, Form form);

// Every character replaced by its full lower-case mapping, one character at a time (no
// context such as a final sigma).
std::string lowercase(std::string_view text);

// Byte offsets where extended grapheme clusters end, in order (the last is text.size()).
std::vector<std::size_t> grapheme_ends(std::string_view text);

void append_utf8(std::string& out, char32_t c);

}  // namespace kq::align::unicode
