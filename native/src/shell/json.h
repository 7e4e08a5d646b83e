#pragma once

#include <nlohmann/json.hpp>

namespace kq {
using Json = nlohmann::json;
}
