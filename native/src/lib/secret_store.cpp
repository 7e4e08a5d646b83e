/*
 * Stores API keys in the desktop keyring through libsecret's blocking calls. Reading and writing
 * take the same path: check the name, connect to the Secret Service, build the attributes that
 * identify the entry, then make the call. GLib objects are held in unique_ptr types, so early
 * returns release them. Failures come back as one line of text, with a separate wording when no
 * keyring can be reached.
 */
#include "lib/secret_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace kq::secrets {
namespace {

// Entries are found by the schema name together with the "service" attribute, so changing either
// leaves stored keys unfound. The null name ends the attribute list. The schema is static, so the
// returned pointer stays valid.
const SecretSchema* api_key_schema() {
  static const SecretSchema schema = {
      "io.morrowlane.kestalquob.ApiKey",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// unique_ptr skips its deleter for a null pointer, so this and the deleters below need no null
// check.
struct ErrorFree {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(gpointer o) const noexcept { g_object_unref(o); }
};
struct HashUnref {
  void operator()(GHashTable* t) const noexcept { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// GError texts may span lines; the page shows one.
std::string one_line(const char* message) {
  // A null message becomes an empty text. Each line-break character turns into a space, so "\r\n"
  // leaves two.
  std::string text = message ? message : "";
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Errors that mean there is no keyring to talk to (no session bus, no Secret Service on it).
bool store_missing(const GError* error) {
  // Codes are unique only within their domain, so the domain is compared before the code.
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
        return true;
      default:
        return false;
    }
  }
  // A connection that closes under a call can be reported by GIO instead of as a D-Bus error.
  return error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED;
}

// The error must not be null. A missing keyring replaces the wording for the attempted action, so
// a save with no Secret Service running is reported as an unavailable keyring and not as a failed
// save.
SecretFailure failure(std::string_view doing, const GError* error) {
  std::string text(store_missing(error) ? kUnavailable : doing);
  text += one_line(error->message);
  return {std::move(text)};
}

std::variant<ServicePtr, SecretFailure> connect() {
  GError* raw = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
  // Takes over the error after the call has filled raw; wrapping it earlier would hold just the
  // null. The same order is kept in the functions below.
  ErrorPtr error(raw);
  if (!service) {
    std::string text(kUnavailable);
    text += error ? one_line(error->message) : "连不上 Secret Service";
    return SecretFailure{std::move(text)};
  }
  return service;
}

AttributesPtr attributes_for(std::string_view name) {
  // The key is a literal and gets no free function, while the value is a g_strndup copy that
  // g_free releases. The copy is also needed because a string_view may not end in a zero byte.
  AttributesPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                      g_strndup(name.data(), name.size()));
  return attributes;
}

// The label is what keyring programs display; lookups do not use it. Every name but "anthropic"
// gets the OpenAI text, so check the name first.
std::string label_for(std::string_view name) {
  return name == "anthropic" ? "青栞书影台：Claude API Key" : "青栞书影台：OpenAI 兼容接口的 API Key";
}

}  // namespace

// Both read_secret and write_secret ask this before connecting, so another name never reaches the
// keyring. A new name also needs a label in label_for.
bool is_secret_name(std::string_view name) noexcept { return name == "anthropic" || name == "openai"; }

std::variant<std::string, SecretFailure> read_secret(std::string_view name) {
  if (!is_secret_name(name)) return SecretFailure{std::string(kBadName)};
  auto connected = connect();
  if (auto* f = std::get_if<SecretFailure>(&connected)) return std::move(*f);
  auto& service = std::get<ServicePtr>(connected);

  auto attributes = attributes_for(name);
  GError* raw = nullptr;
  ValuePtr value(secret_service_lookup_sync(service.get(), api_key_schema(), attributes.get(), nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return failure("读取系统钥匙串失败：", error.get());
  // Null without an error means no such entry. The caller gets an empty text, the same as for an
  // entry that is stored empty.
  if (!value) return std::string();
  gsize length = 0;
  // The bytes belong to value, so they are copied out with their length before it is released.
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::string(bytes, length);
}

std::optional<SecretFailure> write_secret(std::string_view name, std::string_view value) {
  if (!is_secret_name(name)) return SecretFailure{std::string(kBadName)};
  auto connected = connect();
  if (auto* f = std::get_if<SecretFailure>(&connected)) return std::move(*f);
  auto& service = std::get<ServicePtr>(connected);

  auto attributes = attributes_for(name);
  GError* raw = nullptr;
  if (value.empty()) {
    // FALSE without an error means there was nothing to remove.
    secret_service_clear_sync(service.get(), api_key_schema(), attributes.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return failure("从系统钥匙串删除失败：", error.get());
    return std::nullopt;
  }
  // The length is passed because the view may not end in a zero byte; libsecret makes its own
  // copy.
  ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  std::string label = label_for(name);
  // Attributes that match an entry already in the default collection update it, so saving a key
  // again does not add a second one. Success is judged by the error below, not by the return
  // value.
  secret_service_store_sync(service.get(), api_key_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                            label.c_str(), secret.get(), nullptr, &raw);
  ErrorPtr error(raw);
  if (error) return failure("保存到系统钥匙串失败：", error.get());
  return std::nullopt;
}

}  // namespace kq::secrets
