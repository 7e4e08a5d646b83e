/*
 * Parses JSON text in one forward pass by recursive descent: value_into looks at the first byte of
 * a value and hands over to the reader for that kind, and the object and array readers call back
 * into it for their contents. They share one cursor, which stands on the next unread byte. Each
 * reader writes into the caller's Json and returns false on failure, having recorded either a
 * position and cause or the too-deep flag; callers pass the false up, and read() turns the record
 * into the error text. A Reader serves one read() call, since nothing resets its state.
 */
#include "shell/json_read.h"

#include <glib.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace kq::shell {
namespace {

// Bytes a string may hold as they are: everything but the quote, the backslash, control
// characters and the bytes above ASCII (checked as UTF-8 on their own).
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  // 0x7F counts as plain too: JSON requires escapes only for control characters below 0x20.
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// `at` is a zero-based byte offset; `what` is not owned and points to a string literal.
struct Failure {
  std::size_t at;
  const char* what;
};

class Reader {
 public:
  // Unsigned bytes let values from 0x80 up compare correctly and index kPlain without going
  // negative. The text is not copied, so it must outlive the Reader.
  Reader(std::string_view text, std::size_t max_depth)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), begin_(p_), end_(p_ + text.size()),
        max_depth_(max_depth) {}

  Result<Json> read() {
    // A byte order mark at the very start is skipped, as the library does.
    if (end_ - p_ >= 3 && p_[0] == 0xEF && p_[1] == 0xBB && p_[2] == 0xBF) p_ += 3;
    Json value;
    if (!value_into(value, 0)) return fail();
    skip_space();
    if (p_ != end_) {
      failure_ = {offset(), "值的后面还有多余的内容"};
      return fail();
    }
    return value;
  }

 private:
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

  // Positions are shown from 1 and count a skipped byte order mark. For `[1,]` the value missing
  // at offset 3 is reported at byte 4.
  Error fail() const {
    if (too_deep_) return Error{"嵌套超过 " + std::to_string(max_depth_) + " 层"};
    return Error{"第 " + std::to_string(failure_.at + 1) + " 个字节处" + failure_.what};
  }

  // Records the cursor's current place, so a caller that has read ahead must first move p_ back to
  // the byte to be named.
  bool error(const char* what) {
    failure_ = {offset(), what};
    return false;
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // What follows the word is not looked at: in `truex` the `x` is left for the caller, which
  // refuses it as surplus content or a missing comma.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) {
      return error("不认识的值");
    }
    p_ += word.size();
    return true;
  }

  bool value_into(Json& out, std::size_t depth) {
    skip_space();
    if (p_ == end_) return error("缺少值");
    switch (*p_) {
      case '{': return object_into(out, depth + 1);
      case '[': return array_into(out, depth + 1);
      case '"': {
        std::string text;
        if (!string_into(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return number_into(out);
    }
  }

  // Called before a container's first byte is consumed, which bounds the recursion and so the
  // stack. The top value starts at depth 0 and each container adds one: with a limit of 1, `[1]`
  // is read and `[[1]]` is refused.
  bool enter(std::size_t depth) {
    if (depth <= max_depth_) return true;
    too_deep_ = true;
    return false;
  }

  bool object_into(Json& out, std::size_t depth) {
    if (!enter(depth)) return false;
    ++p_;
    out = Json::object();
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string key;
    for (;;) {
      skip_space();
      if (p_ == end_ || *p_ != '"') return error("应是用引号括起的成员名");
      key.clear();
      // string_into appends, so the reused key buffer has to be empty here.
      if (!string_into(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return error("成员名后应是冒号");
      ++p_;
      // The reference stays valid during the recursive read, which writes only below this member
      // and adds no names to `out`.
      Json& member = out[key];  // a repeated name keeps the last value
      member = Json();
      if (!value_into(member, depth)) return false;
      skip_space();
      if (p_ != end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ != end_ && *p_ == '}') {
        ++p_;
        return true;
      }
      return error("成员后应是逗号或右花括号");
    }
  }

  bool array_into(Json& out, std::size_t depth) {
    if (!enter(depth)) return false;
    ++p_;
    out = Json::array();
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      Json item;
      // After a comma this demands another value, so a trailing comma as in `[1,]` fails here.
      if (!value_into(item, depth)) return false;
      out.push_back(std::move(item));
      skip_space();
      if (p_ != end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ != end_ && *p_ == ']') {
        ++p_;
        return true;
      }
      return error("元素后应是逗号或右方括号");
    }
  }

  // Expects a code point that is no surrogate; string_into replaces those beforehand. For example
  // 0x4E66 takes the three-byte branch and gives E4 B9 A6.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Four hex digits after "\u" at p_ (p_ on the backslash); -1 when they are not there.
  long escape_unit(const unsigned char* at) const {
    // The cursor is not moved, so string_into can also use this to peek at a possible second half
    // of a pair.
    if (end_ - at < 6 || at[0] != '\\' || at[1] != 'u') return -1;
    long unit = 0;
    for (int k = 2; k < 6; ++k) {
      const unsigned char c = at[k];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  }

  // One UTF-8 character at p_ (its first byte above ASCII): a well-formed one is skipped.
  bool utf8_character() {
    const unsigned char c = *p_;
    std::size_t length;
    std::uint32_t cp;
    // C0 and C1 could only begin overlong forms, so two-byte characters need no minimum check
    // below.
    if (c >= 0xC2 && c <= 0xDF) length = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, cp = c & 0x07;
    else return error("不是有效的 UTF-8");
    if (static_cast<std::size_t>(end_ - p_) < length) return error("不是有效的 UTF-8");
    for (std::size_t k = 1; k < length; ++k) {
      if ((p_[k] & 0xC0) != 0x80) return error("不是有效的 UTF-8");
      cp = (cp << 6) | (p_[k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return error("不是有效的 UTF-8");
    }
    p_ += length;
    return true;
  }

  bool string_into(std::string& out) {
    ++p_;  // the opening quote
    for (;;) {
      const unsigned char* run = p_;
      while (p_ != end_ && kPlain[*p_]) ++p_;
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return error("字符串没有结束");
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        const unsigned char* start = p_;
        if (!utf8_character()) return false;
        out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
        continue;
      }
      if (c < 0x20) return error("字符串里有未转义的控制字符");
      // A backslash.
      if (end_ - p_ < 2) return error("字符串没有结束");
      const unsigned char kind = p_[1];
      switch (kind) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const long unit = escape_unit(p_);
          if (unit < 0) return error("\\u 后应是四位十六进制数");
          p_ += 6;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long low = escape_unit(p_);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              p_ += 6;
              append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                                   (static_cast<std::uint32_t>(low) - 0xDC00));
              continue;
            }
            append_utf8(out, 0xFFFD);  // half of a pair
            continue;
          }
          append_utf8(out, unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : static_cast<std::uint32_t>(unit));
          continue;
        }
        default: return error("转义写错了");
      }
      p_ += 2;
    }
  }

  // The extent is scanned by JSON's grammar before from_chars sees it, because from_chars alone
  // would accept forms such as `inf` or `01`.
  bool number_into(Json& out) {
    const unsigned char* start = p_;
    auto digits = [&] {
      const unsigned char* first = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ != first;
    };
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') {
      p_ = start;
      return error(negative ? "数字写错了" : "不认识的值");
    }
    // A leading zero stands alone: in `01` the number ends after `0`, and the caller refuses the
    // `1`.
    if (*p_ == '0') ++p_;
    else digits();
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      integer = false;
      if (!digits()) return error("数字写错了");
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integer = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return error("数字写错了");
    }
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    // An integer that overflows its 64-bit type falls through to the double conversion:
    // 18446744073709551615 stays unsigned, while 18446744073709551616 becomes a double.
    if (integer) {
      if (negative) {
        std::int64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) {
          out = value;
          return true;
        }
      } else {
        std::uint64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) {
          out = value;
          return true;
        }
      }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
      // Past the range of a double: what strtod gives (an infinity, or zero for a tiny value).
      value = g_ascii_strtod(std::string(first, last).c_str(), nullptr);
    } else if (ec != std::errc() || end != last) {
      return error("数字写错了");
    }
    // 1e999 becomes infinity and is refused, with the position set back to the number's first
    // byte; 1e-999 becomes zero and is accepted.
    if (!std::isfinite(value)) {
      p_ = start;
      return error("数字太大");
    }
    out = value;
    return true;
  }

  const unsigned char* p_;
  const unsigned char* begin_;
  const unsigned char* end_;
  std::size_t max_depth_;
  bool too_deep_ = false;
  Failure failure_{0, ""};
};

}  // namespace

// Each call builds its own Reader, so calls share no mutable state.
Result<Json> read_json(std::string_view text, std::size_t max_depth) { return Reader(text, max_depth).read(); }

}  // namespace kq::shell
