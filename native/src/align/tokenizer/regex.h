// The regular expressions of tokenizer.json (Replace and Split patterns, the byte-level split)
// on ICU's engine. The files are written for Oniguruma's syntax; the few escapes whose meaning
// differs in ICU are rewritten when a pattern is compiled.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace kq::align {

class Regex {
 public:
  // A pattern in Oniguruma's syntax; the error is ICU's reason.
  static Result<Regex> compile(const std::string& pattern);
  // A text matched literally.
  static Result<Regex> literal(const std::string& text);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // The byte ranges of every match, left to right, not overlapping (an empty match is reported
  // and the search goes on one character later).
  std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const;

 private:
  Regex() = default;
  std::unique_ptr<icu::RegexPattern> pattern_;
};

// What the Oniguruma pattern becomes for ICU: \s, \S (White_Space), \h, \H (hexadecimal digits)
// spelled out; everything else is passed on.
std::string icu_pattern(std::string_view onig);

}  // namespace kq::align
