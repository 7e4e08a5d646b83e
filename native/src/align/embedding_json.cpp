/*
 * Turns floats into a JSON array: embedding_json writes the brackets and commas, and
 * append_json_number appends each number by taking the scientific digits of std::to_chars apart
 * and placing the decimal point anew.
 */
#include "align/embedding_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kq::align {

void append_json_number(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e-07" or "1e+13".
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>((ec == std::errc() ? end : buf) - buf));
  const std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  // atoi reads the sign and drops the leading zero of the two-digit exponent, so "-07" gives -7.
  const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;  // the significant digits without the point
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }

  if (exponent >= -6 && exponent <= 12) {
    if (exponent < 0) {
      out += "0.";
      // 0.00125 has the digits "125" and exponent -3, so two zeros come before them.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      // Digits before the point: 1234.5 has the digits "12345" and exponent 3, so four go before
      // it; 100 has only "1" and gets two zeros and ".0".
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole);
      }
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exponent));
}

std::string embedding_json(std::span<const float> values) {
  std::string out;
  out.reserve(128);
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    append_json_number(out, values[i]);
  }
  out += ']';
  return out;
}

}  // namespace kq::align
