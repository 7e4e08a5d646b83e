/*
 * Answers the page's requests about stored keys and the relay's settings. Each function answers
 * through the invocation's resolver once: every early return carries its own answer, and the last
 * line gives the remaining one.
 */
#include "lib/secret_commands.h"

#include <glib.h>

#include "lib/relay_settings.h"
#include "lib/secret_store.h"
#include "shell/args.h"
#include "shell/invoke.h"

namespace kq::secrets {

void run_secret_read(kq::shell::Invocation& inv) {
  auto name = kq::shell::arg_string(inv, "name");
  if (!name) return inv.resolver.reject(name.error());
  auto result = read_secret(name.value());
  if (auto* failure = std::get_if<SecretFailure>(&result)) return inv.resolver.reject(std::move(failure->text));
  // Refers into result, which must outlive the move below. An empty value passes the check and is
  // answered as "", while an embedded NUL byte fails it.
  std::string& value = std::get<std::string>(result);
  // An entry written by another program may hold bytes that are no text; it cannot become JSON.
  if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
    return inv.resolver.reject("钥匙串里的这个密钥不是合法的文本，请在设置里重新填写");
  }
  inv.resolver.resolve(kq::Json(std::move(value)));
}

// Both arguments are read before the store is touched, so a missing value changes nothing.
void run_secret_write(kq::shell::Invocation& inv) {
  auto name = kq::shell::arg_string(inv, "name");
  if (!name) return inv.resolver.reject(name.error());
  auto value = kq::shell::arg_string(inv, "value");
  if (!value) return inv.resolver.reject(value.error());
  if (auto failure = write_secret(name.value(), value.value())) return inv.resolver.reject(std::move(failure->text));
  inv.resolver.resolve(nullptr);
}

// gateway_host returns its own copy, so moving from it leaves the shared settings intact. Port
// 8443 appears as "host:8443", but 443 is dropped.
void run_gateway_host(kq::shell::Invocation& inv) {
  auto host = kq::relay::gateway_host(inv.app.state<kq::relay::RelaySettings>());
  if (auto* error = std::get_if<kq::relay::SettingError>(&host)) {
    return inv.resolver.reject(std::move(error->text));
  }
  inv.resolver.resolve(kq::Json(std::move(std::get<std::string>(host))));
}

// A missing key is a normal answer, not a rejection.
void run_gateway_access(kq::shell::Invocation& inv) {
  const auto& key = inv.app.state<kq::relay::RelaySettings>().access_key;
  if (const auto* missing = std::get_if<kq::relay::SettingError>(&key)) return inv.resolver.resolve(kq::Json(missing->text));
  inv.resolver.resolve(nullptr);
}

}  // namespace kq::secrets
