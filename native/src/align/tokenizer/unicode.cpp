/*
 * Answers character-class questions and does normalization, lowercasing and grapheme splitting on
 * UTF-8 text with ICU's data. Some classes are capped at an older Unicode version, so a character
 * assigned later is treated as outside them even when ICU knows it. The text functions have no
 * error result: when ICU fails, normalize returns its input, lowercase keeps the character and
 * grapheme_ends reports the text as one cluster.
 */
#include "align/tokenizer/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uniset.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utext.h>

#include <memory>

#include "align/tokenizer/utf8.h"

namespace kq::align::unicode {
namespace {

// The macro yields a single bit for the character's general category, so one mask can test several
// categories at once.
bool in_categories(char32_t c, std::uint32_t mask) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0; }

bool assigned_by(char32_t c, int major) {
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(c), age);
  // ICU reports age 0 for an unassigned code point, hence the first test. Only the major number is
  // compared: a character added in 9.0 passes for major 9 and fails for 8.
  return age[0] != 0 && age[0] <= major;
}
bool assigned_by_v8(char32_t c) { return assigned_by(c, 8); }

}  // namespace

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphanumeric(char32_t c) {
  // The N mask covers letter-like and other numbers as well as decimal digits, so "½" counts here,
  // though is_word rejects it.
  return u_isUAlphabetic(static_cast<UChar32>(c)) || in_categories(c, U_GC_N_MASK);
}

bool is_numeric(char32_t c) { return in_categories(c, U_GC_N_MASK); }
bool is_letter(char32_t c) { return in_categories(c, U_GC_L_MASK); }
bool is_control(char32_t c) { return in_categories(c, U_GC_CC_MASK); }
bool is_mark(char32_t c) { return in_categories(c, U_GC_M_MASK) && assigned_by(c, 9); }
bool is_nonspacing_mark_v8(char32_t c) { return in_categories(c, U_GC_MN_MASK) && assigned_by_v8(c); }

bool is_word(char32_t c) {
  const auto ch = static_cast<UChar32>(c);
  // Connector punctuation brings in the underscore, and the join-control property brings in the
  // zero-width joiner and non-joiner.
  return u_isUAlphabetic(ch) || in_categories(c, U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK) ||
         u_hasBinaryProperty(ch, UCHAR_JOIN_CONTROL);
}

bool is_punctuation_v8(char32_t c) {
  // In ASCII every printable character that is not a space, letter or digit counts, including
  // symbols such as "$" and "+". Beyond ASCII only the P categories do, so "€" is not punctuation.
  if (c < 0x80) return c > 0x20 && c < 0x7F && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  return in_categories(c, U_GC_P_MASK) && assigned_by_v8(c);
}

bool is_other_v8(char32_t c) {
  // Unassigned code points are not in this mask, so they do not count as "other".
  return in_categories(c, U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CO_MASK | U_GC_CS_MASK) && assigned_by_v8(c);
}

// The library's normalisation tables are those of Unicode 9.0: characters assigned later are left
// as they are and act as boundaries, which is what a filtered ICU normaliser does.
const icu::Normalizer2* normalizer_of(Form form) {
  // Built once and never deleted, because the filtered normalizers below keep references to the
  // set. It must also be initialized before them, since the lambda reads it; if it is null, all
  // four are null.
  static const icu::UnicodeSet* const known = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto* set = new icu::UnicodeSet(icu::UnicodeString(u"[:Age=9.0:]"), status);
    if (U_FAILURE(status)) {
      delete set;
      return static_cast<icu::UnicodeSet*>(nullptr);
    }
    set->freeze();
    return set;
  }();
  const auto filtered = [](const icu::Normalizer2* (*get)(UErrorCode&)) -> const icu::Normalizer2* {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = get(status);
    if (U_FAILURE(status) || n == nullptr || known == nullptr) return nullptr;
    return new icu::FilteredNormalizer2(*n, *known);
  };
  static const icu::Normalizer2* const nfc = filtered(icu::Normalizer2::getNFCInstance);
  static const icu::Normalizer2* const nfd = filtered(icu::Normalizer2::getNFDInstance);
  static const icu::Normalizer2* const nfkc = filtered(icu::Normalizer2::getNFKCInstance);
  static const icu::Normalizer2* const nfkd = filtered(icu::Normalizer2::getNFKDInstance);
  switch (form) {
    case Form::nfc: return nfc;
    case Form::nfd: return nfd;
    case Form::nfkc: return nfkc;
    case Form::nfkd: return nfkd;
  }
  return nullptr;
}

std::string normalize(std::string_view text, Form form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = normalizer_of(form);
  if (n == nullptr) return std::string(text);
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  // Most text is normal already; then nothing is copied twice.
  if (n->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
  // Reset because a failed check above leaves an error in status, and ICU functions return at once
  // when handed one.
  status = U_ZERO_ERROR;
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  icu::StringByteSink<std::string> sink(&out);
  n->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

std::string lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes below 0x80 never occur inside a longer UTF-8 sequence, so ASCII can be handled
    // bytewise: "A" is 65 and becomes 97, "a".
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
      ++i;
      continue;
    }
    std::size_t n = 0;
    const char32_t c = utf8::decode(text, i, n);
    if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED)) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    // One character alone has no context, so the full mapping is the context-free one.
    UChar in[2];
    int32_t in_length = 0;
    // A code point above U+FFFF takes two UTF-16 units, which is the most the array has to hold.
    U16_APPEND_UNSAFE(in, in_length, static_cast<UChar32>(c));
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    // Lowercasing each character alone means "Σ" becomes "σ" even at the end of a word, never "ς".
    const int32_t length = u_strToLower(lowered, 8, in, in_length, "", &status);
    if (U_FAILURE(status)) {
      out.append(text.substr(i, n));
    } else {
      // The result may be longer than one character: "İ" becomes "i" followed by U+0307, so the
      // output is decoded and appended code point by code point.
      for (int32_t k = 0; k < length;) {
        UChar32 cp;
        U16_NEXT(lowered, k, length, cp);
        append_utf8(out, static_cast<char32_t>(cp));
      }
    }
    i += n;
  }
  return out;
}

// Returns the exclusive byte end of each cluster, the last one being text.size(). For "e", U+0301
// and "x" (1, 2 and 1 bytes) the ends are 3 and 4.
std::vector<std::size_t> grapheme_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  if (text.empty()) return ends;
  // One iterator per thread (the root locale's rules are the extended grapheme clusters of
  // UAX #29); making one costs more than most texts take to walk.
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode s = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), s));
    if (U_FAILURE(s)) made.reset();
    return made;
  }();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> ut(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), utext_close);
  if (U_SUCCESS(status) && it) it->setText(ut.get(), status);
  if (U_FAILURE(status) || !it) {
    ends.push_back(text.size());
    return ends;
  }
  ends.reserve(text.size());
  // After setText the iterator stands at 0, so the first next() already gives the end of the first
  // cluster. Over a UTF-8 UText the positions are byte offsets.
  for (int32_t at = it->next(); at != icu::BreakIterator::DONE; at = it->next()) {
    ends.push_back(static_cast<std::size_t>(at));
  }
  // The iterator keeps a pointer to the text: leave it on an empty one.
  it->setText(icu::UnicodeString());
  if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
  return ends;
}

// Expects a code point up to U+10FFFF that is not a surrogate; this is not checked. The lead byte
// carries the length and the top bits, each later byte six more: U+00E9 gives 0xC0 | 3 and 0x80 |
// 0x29, that is C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace kq::align::unicode
