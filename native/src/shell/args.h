// Decoding of command arguments. Every failure is one text of the form
//   invalid args `{key}` for command `{name}`: {reason}
// where {reason} is "command {name} missing required key {key}" for a missing required key, or
// the JSON reader's own one-line description of a type mismatch (null included), e.g.
//   [json.exception.type_error.302] type must be string, but is number
// Keys a command does not know are ignored. Texts are taken as they are (no trimming).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/channel.h"
#include "shell/invoke.h"
#include "shell/result.h"

namespace kq::shell {

// A required text.
Result<std::string> arg_string(const Invocation& inv, std::string_view key);

// An optional text: missing or null decodes as nullopt.
Result<std::optional<std::string>> arg_optional_string(const Invocation& inv, std::string_view key);

// A required integer (a number with a fraction is a type mismatch).
Result<std::int64_t> arg_integer(const Invocation& inv, std::string_view key);

// A required number.
Result<double> arg_number(const Invocation& inv, std::string_view key);

// A required JSON array of texts.
Result<std::vector<std::string>> arg_string_list(const Invocation& inv, std::string_view key);

// A required channel reference (what the page's Channel object becomes when sent).
Result<Channel> arg_channel(const Invocation& inv, std::string_view key);

// The error text for a missing required key.
std::string missing_key_error(std::string_view command, std::string_view key);

}  // namespace kq::shell
