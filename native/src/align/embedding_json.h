// The JSON text of an embedding batch: "[" numbers joined by "," "]", no spaces. Each number is
// the shortest decimal that reads back as the same 32-bit float; plain notation with at least one
// fraction digit for decimal exponents -6 to 12 (1.0, 0.000001, 1000000000000.0), otherwise
// scientific with a signed exponent (3.2e-7, 1e+13); "-0.0" for negative zero; NaN and the
// infinities as null.
#pragma once

#include <span>
#include <string>

namespace kq::align {

void append_json_number(std::string& out, float value);

std::string embedding_json(std::span<const float> values);

}  // namespace kq::align
