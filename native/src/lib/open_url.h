// The command open_url: opens an https address with the system's default handler.
#pragma once

#include <string_view>

#include "shell/result.h"

namespace kq {

inline constexpr std::string_view kOnlyHttps = "只能打开 https 的地址";

Result<void> open_url(std::string_view url);

}  // namespace kq
