#include "lib/relay/utf8_text.h"

#include <cstdint>

namespace kq::relay {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence at `i`, or 0 when it is invalid; `subpart` then holds how
// many bytes form its maximal invalid subpart (at least 1).
std::size_t valid_length(std::string_view s, std::size_t i, std::size_t& subpart) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    subpart = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    const std::uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
  }
  if (k > need) return need + 1;
  subpart = k;
  return 0;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  std::size_t plain = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t subpart = 0;
    const std::size_t n = valid_length(bytes, i, subpart);
    if (n > 0) {
      i += n;
      continue;
    }
    if (out.empty()) out.reserve(bytes.size() + 16);
    out.append(bytes, plain, i - plain);
    out += kReplacement;
    i += subpart;
    plain = i;
  }
  if (out.empty() && plain == 0) return std::string(bytes);  // valid throughout
  out.append(bytes, plain);
  return out;
}

}  // namespace kq::relay
