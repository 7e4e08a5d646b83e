/*
 * Turns one named value of a command's JSON arguments into a C++ value or an error text. Each
 * decoder first looks the key up, then hands the value found to a shared conversion step that
 * turns the JSON library's exceptions into error results. The channel decoder goes further: it
 * parses the text it gets and binds the channel to the running application and page load.
 */
#include "shell/args.h"

#include <charconv>

#include "shell/app_core.h"
#include "shell/channel_state.h"

namespace kq::shell {
namespace {

std::string invalid(const Invocation& inv, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + inv.name + "`: " + std::string(reason);
}

// The pointer refers into `inv.args`, so it must not outlive the invocation. Arguments that are
// not an object hold no keys, so a required key is then reported as missing.
const Json* find_key(const Invocation& inv, std::string_view key) {
  if (!inv.args.is_object()) return nullptr;
  auto it = inv.args.find(key);
  return it == inv.args.end() ? nullptr : &*it;
}

template <class T>
Result<T> convert(const Invocation& inv, std::string_view key, const Json& value) {
  try {
    return value.get<T>();
  } catch (const Json::exception& e) {
    return Error{invalid(inv, key, e.what())};
  }
}

}  // namespace

std::string missing_key_error(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}

Result<std::string> arg_string(const Invocation& inv, std::string_view key) {
  const Json* value = find_key(inv, key);
  if (!value) return Error{missing_key_error(inv.name, key)};
  return convert<std::string>(inv, key, *value);
}

Result<std::optional<std::string>> arg_optional_string(const Invocation& inv, std::string_view key) {
  const Json* value = find_key(inv, key);
  // Null has to be caught here: the conversion below would report it as a type mismatch.
  if (!value || value->is_null()) return std::optional<std::string>();
  auto text = convert<std::string>(inv, key, *value);
  if (!text) return Error{text.error()};
  return std::optional<std::string>(std::move(text).value());
}

Result<std::int64_t> arg_integer(const Invocation& inv, std::string_view key) {
  const Json* value = find_key(inv, key);
  if (!value) return Error{missing_key_error(inv.name, key)};
  // The conversion alone would silently cut 2.5 to 2. A value stored as floating point is refused
  // even when whole, such as 2.0.
  if (value->is_number_float()) return Error{invalid(inv, key, "expected an integer, found a number with a fraction")};
  return convert<std::int64_t>(inv, key, *value);
}

Result<double> arg_number(const Invocation& inv, std::string_view key) {
  const Json* value = find_key(inv, key);
  if (!value) return Error{missing_key_error(inv.name, key)};
  return convert<double>(inv, key, *value);
}

Result<std::vector<std::string>> arg_string_list(const Invocation& inv, std::string_view key) {
  const Json* value = find_key(inv, key);
  if (!value) return Error{missing_key_error(inv.name, key)};
  return convert<std::vector<std::string>>(inv, key, *value);
}

Result<Channel> arg_channel(const Invocation& inv, std::string_view key) {
  const Json* value = find_key(inv, key);
  if (!value) return Error{missing_key_error(inv.name, key)};
  auto text = convert<std::string>(inv, key, *value);
  if (!text) return Error{text.error()};
  const std::string& ref = text.value();
  std::uint64_t id = 0;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (ref.rfind(kChannelPrefix, 0) != 0) {
    return Error{invalid(inv, key, "expected a channel reference, found the string \"" + ref + "\"")};
  }
  const char* first = ref.data() + kChannelPrefix.size();
  const char* last = ref.data() + ref.size();
  auto [end, ec] = std::from_chars(first, last, id);
  // The digits must fill the rest of the text: "7x" parses as 7 but stops at the x, and a number
  // over 64 bits sets `ec`.
  if (ec != std::errc() || end != last || first == last) {
    return Error{invalid(inv, key, "expected a channel reference, found the string \"" + ref + "\"")};
  }
  // Reached only once the reference is valid, so a refused argument leaves the resolver untouched.
  inv.resolver.follow_page_deliveries();
  // The id alone is ambiguous because each load numbers its channels afresh, hence the page load
  // beside it.
  return Channel(std::make_shared<detail::ChannelState>(inv.app.core().self.lock(), id, inv.page_load));
}

}  // namespace kq::shell
