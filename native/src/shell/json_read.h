// Reading the JSON text of a command's arguments (internal to the shell).
//
// RFC 8259 JSON, read as nlohmann-json reads it (the same values: non-negative integers unsigned,
// negative ones signed, integers too large for 64 bits and every number with a fraction or an
// exponent as doubles, the last of repeated member names kept), with two differences:
// - a \u escape of a lone surrogate (one the page's JSON.stringify writes for a text holding
//   half of a pair) reads as U+FFFD, so one odd character does not fail a whole command;
// - arrays and objects nest at most `max_depth` deep, checked while reading (deeper values are
//   refused before anything deeper is read).
// Long strings are copied in runs, which makes it several times faster than the library's reader
// on the texts pages send (images in base64, whole books).
#pragma once

#include <cstddef>
#include <string_view>

#include "shell/json.h"
#include "shell/result.h"

namespace kq::shell {

// The value of `text`, or a one-line Chinese description of where and why it is not JSON
// ("嵌套超过 512 层" for too deep a value).
Result<Json> read_json(std::string_view text, std::size_t max_depth);

}  // namespace kq::shell
