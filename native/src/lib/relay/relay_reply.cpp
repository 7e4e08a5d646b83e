/*
 * Writes relay replies as JSON text directly into a string, without building a JSON tree first.
 * Both the failure body and the outer reply object go through append_json_string. A failure's body
 * is therefore escaped twice: once when it is built as JSON, and again when it becomes the text of
 * "body".
 */
#include "lib/relay/relay_reply.h"

namespace kq::relay {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t plain = 0;  // start of the run of characters written as themselves
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a UTF-8 byte from 0x80 up could be negative as a plain char and would then
    // pass for a control character.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the unescaped run before this character. For a"b the quote at index 1 flushes a and
    // sets plain to 2; the append after the loop adds b.
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(text, plain);
  out += '"';
}

RelayReply relay_error(std::uint16_t status, std::string_view code, std::string_view message) {
  RelayReply reply;
  reply.status = status;
  reply.headers.emplace("content-type", "application/json; charset=utf-8");
  reply.body = "{\"error\":{\"code\":";
  append_json_string(reply.body, code);
  reply.body += ",\"message\":";
  append_json_string(reply.body, message);
  reply.body += "}}";
  return reply;
}

std::string relay_reply_json(RelayReply reply) {
  std::string out = "{\"status\":" + std::to_string(reply.status) + ",\"headers\":{";
  bool first = true;
  for (const auto& [name, value] : reply.headers) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, name);
    out += ':';
    append_json_string(out, value);
  }
  out += "},\"body\":";
  append_json_string(out, reply.body);
  out += '}';
  return out;
}

}  // namespace kq::relay
