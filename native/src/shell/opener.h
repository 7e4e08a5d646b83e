// The URL-opener plugin: hands an address to the desktop's default handler for it.
#pragma once

#include <initializer_list>
#include <string_view>

#include "shell/result.h"

namespace kq::shell {

// Launches the handler without the environment variables named in `withheld`. The error text is
// the desktop's own description of the failure.
Result<void> open_with_default_handler(std::string_view url, std::initializer_list<const char*> withheld = {});

}  // namespace kq::shell
