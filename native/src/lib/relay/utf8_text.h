// Answer bytes as text: UTF-8 with every invalid sequence replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace kq::relay {

// Decodes `bytes` as UTF-8, replacing each maximal invalid subpart by U+FFFD (the rule of the
// web's decoders), so the result is valid UTF-8 and a valid prefix comes out unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kq::relay
