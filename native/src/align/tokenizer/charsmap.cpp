/*
 * Decodes a base64 character map into trie units and a block of replacement texts, and rewrites
 * text with them. from_base64 checks the encoding and hands the decoded bytes to parse, which
 * splits them by the size in their first four bytes. normalize cuts text into grapheme clusters
 * and asks first_rule for a replacement, for a short cluster as a whole and otherwise character by
 * character. The views that first_rule gives out point into replacements_, so they hold only while
 * the map stays alive and unchanged.
 */
#include "align/tokenizer/charsmap.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

#include "align/tokenizer/unicode.h"
#include "align/tokenizer/utf8.h"

namespace kq::align {
namespace {

// The fields of one unit of a darts-clone double array.
bool has_leaf(std::uint32_t unit) { return (unit >> 8) & 1; }
std::uint32_t value_of(std::uint32_t unit) { return unit & ((1U << 31) - 1); }
// Bit 31 is kept in the label, so a unit that has it set can never equal a byte of the text.
std::uint32_t label_of(std::uint32_t unit) { return unit & ((1U << 31) | 0xFF); }
// Bit 9 selects the scale: when set, 512 >> 6 gives a further left shift of 8, when clear the
// upper 22 bits are used as they are.
std::uint32_t offset_of(std::uint32_t unit) { return (unit >> 10) << ((unit & (1U << 9)) >> 6); }

// Checked beforehand because g_base64_decode has no way to report malformed input.
bool valid_base64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // '=' counts only in the last two places and with nothing but '=' after it: "ab==" passes,
    // "ab=c" does not.
    const bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || padding)) return false;
  }
  return true;
}

}  // namespace

Result<Charsmap> Charsmap::parse(std::string_view bytes) {
  Charsmap map;
  if (bytes.empty()) return map;
  if (bytes.size() < 4) return Error{"precompiled_charsmap 太短"};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // The top byte is widened to unsigned before the shift, which could otherwise reach the sign bit
  // of an int. Bytes 08 01 00 00 give 264, that is 66 units.
  const std::uint32_t trie_size = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
  // The subtraction cannot wrap, since inputs under 4 bytes have already returned.
  if (trie_size % 4 != 0 || trie_size > bytes.size() - 4) return Error{"precompiled_charsmap 的字典树大小不对"};
  map.units_.resize(trie_size / 4);
  for (std::size_t i = 0; i < map.units_.size(); ++i) {
    const unsigned char* u = p + 4 + 4 * i;
    map.units_[i] = u[0] | (u[1] << 8) | (u[2] << 16) | (std::uint32_t(u[3]) << 24);
  }
  map.replacements_.assign(bytes.substr(4 + trie_size));
  if (!utf8::valid(map.replacements_)) return Error{"precompiled_charsmap 的替换文字不是有效的 UTF-8"};
  return map;
}

Result<Charsmap> Charsmap::from_base64(std::string_view base64) {
  if (!valid_base64(base64)) return Error{"precompiled_charsmap 不是有效的 base64"};
  gsize length = 0;
  // The decoder wants a NUL-terminated string, which a string_view does not promise.
  std::string text(base64);
  guchar* decoded = g_base64_decode(text.c_str(), &length);
  std::string bytes(reinterpret_cast<const char*>(decoded), length);
  g_free(decoded);
  return parse(bytes);
}

bool Charsmap::first_rule(std::string_view text, std::string_view& replacement) const {
  if (units_.empty()) return false;
  std::uint32_t node = offset_of(units_[0]);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0) break;
    node ^= byte;
    if (node >= units_.size()) break;  // a damaged map ends the walk instead of reading past it
    const std::uint32_t unit = units_[node];
    if (label_of(unit) != byte) break;
    // From here node is the base of the children; the value unit, if there is one, sits at the
    // base itself. Returning at the first leaf is what makes the shortest rule win.
    node ^= offset_of(unit);
    if (node >= units_.size()) break;
    if (has_leaf(unit)) {
      const std::uint32_t at = value_of(units_[node]);
      if (at >= replacements_.size()) return false;
      const char* begin = replacements_.data() + at;
      // The length is bounded by the end of the block, so a last replacement without its NUL
      // simply ends there.
      replacement = std::string_view(begin, strnlen(begin, replacements_.size() - at));
      return true;
    }
  }
  return false;
}

std::string Charsmap::normalize(std::string_view text) const {
  if (units_.empty() || text.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t begin = 0;
  for (const std::size_t end : unicode::grapheme_ends(text)) {
    const std::string_view cluster = text.substr(begin, end - begin);
    begin = end;
    std::string_view replacement;
    if (cluster.size() < 6 && first_rule(cluster, replacement)) {
      out += replacement;
      continue;
    }
    for (std::size_t i = 0; i < cluster.size();) {
      const std::size_t n = std::min(utf8::char_length(static_cast<unsigned char>(cluster[i])), cluster.size() - i);
      const std::string_view ch = cluster.substr(i, n);
      out += first_rule(ch, replacement) ? replacement : ch;
      i += n;
    }
  }
  return out;
}

}  // namespace kq::align
