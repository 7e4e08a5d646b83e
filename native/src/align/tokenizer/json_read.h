// Reading the parts of a tokenizer.json: a definition that is not understood is refused by
// throwing Refused with the text that names what was not understood (Tokenizer::parse turns it
// into the error value).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kq::align::json_read {

using Json = nlohmann::json;

struct Refused {
  std::string what;
};

[[noreturn]] inline void refuse(std::string what) { throw Refused{std::move(what)}; }

inline std::string named(std::string_view s) { return "“" + std::string(s) + "”"; }

inline const Json& member(const Json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end()) refuse(std::string(where) + " 缺少 " + key);
  return *it;
}

inline Json& member(Json& object, const char* key, std::string_view where) {
  return const_cast<Json&>(member(static_cast<const Json&>(object), key, where));
}

inline const Json* optional_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

inline std::string text_of(const Json& value, std::string_view where) {
  if (!value.is_string()) refuse(std::string(where) + " 应是文字");
  return value.get<std::string>();
}

inline bool flag_of(const Json& object, const char* key, bool fallback, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) refuse(std::string(where) + "." + key + " 应是 true 或 false");
  return it->get<bool>();
}

inline std::int64_t id_of(const Json& value, std::string_view where) {
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
      value.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
    refuse(std::string(where) + " 应是非负整数");
  }
  return value.get<std::int64_t>();
}

inline std::string type_of(const Json& object, std::string_view where) {
  if (!object.is_object()) refuse(std::string(where) + " 应是对象");
  return text_of(member(object, "type", where), std::string(where) + ".type");
}

// An optional text member: `fallback` when absent or null.
inline std::string text_or(const Json& object, const char* key, std::string fallback, std::string_view where) {
  const Json* v = optional_member(object, key);
  return v ? text_of(*v, std::string(where) + "." + key) : fallback;
}

// Sequences inside sequences are read to this depth, no further.
constexpr int kMaxNesting = 8;

}  // namespace kq::align::json_read
