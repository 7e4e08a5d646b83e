// What the relay commands answer with: the gateway's status, a few copied headers and the body
// text, or the relay's own failure in the same form.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kq::relay {

struct RelayReply {
  std::uint16_t status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// A relay failure: the one header "content-type" (JSON) and the body
// {"error":{"code":…,"message":…}}.
RelayReply relay_error(std::uint16_t status, std::string_view code, std::string_view message);

// The compact JSON object {"status":…,"headers":{…},"body":"…"}, members in that order, strings
// with the minimal escaping (quote, backslash, U+0000 to U+001F; everything else as UTF-8).
// The texts must be valid UTF-8 (the relay decodes every answer with replacement first).
std::string relay_reply_json(RelayReply reply);

// Appends `text` as a JSON string with the minimal escaping.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kq::relay
