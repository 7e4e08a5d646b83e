// The user's API keys in the system keyring (Secret Service through libsecret), one entry per
// service. The calls block on D-Bus: run them on the worker pool, never on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kq::secrets {

// The only names the page may use: the two services whose keys the user keeps.
bool is_secret_name(std::string_view name) noexcept;

inline constexpr std::string_view kBadName = "密钥名称只能是 anthropic 或 openai";
inline constexpr std::string_view kUnavailable = "系统钥匙串不可用：";

struct SecretFailure {
  std::string text;  // one line, Chinese, with the cause; never holds the key
};

// The stored key, "" when there is no entry.
std::variant<std::string, SecretFailure> read_secret(std::string_view name);

// Stores the key, replacing an entry; an empty value removes the entry.
std::optional<SecretFailure> write_secret(std::string_view name, std::string_view value);

}  // namespace kq::secrets
