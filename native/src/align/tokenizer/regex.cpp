/*
 * Compiles patterns with ICU and finds their matches in UTF-8 text as byte ranges. A pattern
 * passes through icu_pattern before ICU sees it, while a literal goes in untouched; both end as a
 * Regex that owns its compiled form. Searching makes a new matcher for the call, so a const Regex
 * holds no search state.
 */
#include "align/tokenizer/regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include "align/tokenizer/utf8.h"

namespace kq::align {

std::string icu_pattern(std::string_view onig) {
  std::string out;
  out.reserve(onig.size() + 16);
  for (std::size_t i = 0; i < onig.size(); ++i) {
    // A backslash is consumed together with the character after it, so an escaped backslash
    // followed by s is not taken for the \s escape. A lone backslash at the end is copied and left
    // for ICU to judge.
    if (onig[i] != '\\' || i + 1 == onig.size()) {
      out += onig[i];
      continue;
    }
    const char e = onig[++i];
    switch (e) {
      case 's': out += "\\p{White_Space}"; break;
      case 'S': out += "\\P{White_Space}"; break;
      case 'h': out += "\\p{ASCII_Hex_Digit}"; break;
      case 'H': out += "\\P{ASCII_Hex_Digit}"; break;
      default:
        out += '\\';
        out += e;
    }
  }
  return out;
}

Result<Regex> Regex::compile(const std::string& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  const std::string translated = icu_pattern(pattern);
  std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(translated), 0, where, status));
  if (U_FAILURE(status) || !p) return Error{std::string(u_errorName(status))};
  Regex r;
  r.pattern_ = std::move(p);
  return r;
}

Result<Regex> Regex::literal(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<icu::RegexPattern> p(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(text), UREGEX_LITERAL, where, status));
  if (U_FAILURE(status) || !p) return Error{std::string(u_errorName(status))};
  Regex r;
  r.pattern_ = std::move(p);
  return r;
}

// Defined here because unique_ptr needs the complete RegexPattern to delete it, and the header
// only forward-declares that class.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::vector<std::pair<std::size_t, std::size_t>> Regex::find_all(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  if (!pattern_ || text.empty()) return found;
  UErrorCode status = U_ZERO_ERROR;
  // A UText over UTF-8 is indexed by byte, so start64 and end64 are byte offsets: in "aéb" the b
  // is found at 3 to 4. The matcher refers to this UText, which therefore has to outlive it.
  std::unique_ptr<UText, decltype(&utext_close)> ut(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), utext_close);
  if (U_FAILURE(status)) return found;
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(status));
  if (U_FAILURE(status) || !m) return found;
  m->reset(ut.get());
  // findNext itself steps past an empty match, so every match is seen once.
  while (m->find(status) && U_SUCCESS(status)) {
    const auto begin = static_cast<std::size_t>(m->start64(status));
    const auto end = static_cast<std::size_t>(m->end64(status));
    if (U_FAILURE(status)) break;
    found.emplace_back(begin, end);
  }
  return found;
}

}  // namespace kq::align
