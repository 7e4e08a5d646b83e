#include "lib/relay_settings.h"

#include "lib/relay_settings_file.h"

#include <glib.h>

#include <cstdlib>
#include <memory>

#ifndef KQ_GATEWAY_BASE_ADDRESS_DEFAULT
#define KQ_GATEWAY_BASE_ADDRESS_DEFAULT ""
#endif

namespace kq::relay {
namespace {

constexpr std::string_view kBadAddress = "AI 网关地址无效：";

struct UriUnref {
  void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};

SettingError bad_address(std::string_view why) {
  std::string text(kBadAddress);
  text += why;
  return {std::move(text)};
}

bool printable_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

Setting origin_host(std::string_view base_address) {
  if (base_address.empty()) return bad_address("没有设置（KQ_GATEWAY_BASE_ADDRESS）");
  if (!base_address.starts_with("https://")) return bad_address("必须以 https:// 开头");
  if (!printable_ascii(base_address)) return bad_address("不能含有空白或非 ASCII 字符");
  if (base_address.ends_with("/")) return bad_address("末尾不能有 /");
  // An origin needs no percent escape; one in the host would make the host shown differ from the
  // one a decoding reader connects to.
  if (base_address.find('%') != std::string_view::npos) return bad_address("不能含有 %");

  std::string text(base_address);
  std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return bad_address("不是合法的网址");
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr || *host == '\0') return bad_address("缺少主机名");
  if (g_uri_get_userinfo(uri.get()) != nullptr) return bad_address("不能含有用户名或密码");
  const char* path = g_uri_get_path(uri.get());
  if (path != nullptr && *path != '\0') return bad_address("只能是 https://主机名，不能带路径");
  if (g_uri_get_query(uri.get()) != nullptr || g_uri_get_fragment(uri.get()) != nullptr) {
    return bad_address("不能带 ? 或 # 部分");
  }

  std::string shown = std::string_view(host).find(':') != std::string_view::npos
                          ? "[" + std::string(host) + "]"  // an IPv6 literal
                          : std::string(host);
  int port = g_uri_get_port(uri.get());
  if (port == 0) return bad_address("端口不能是 0");
  if (port != -1 && port != 443) shown += ":" + std::to_string(port);
  return shown;
}

namespace {

Setting checked_base_address(std::string address) {
  auto host = origin_host(address);
  if (auto* error = std::get_if<SettingError>(&host)) return std::move(*error);
  return address;
}

Setting checked_access_key(const char* key) {
  if (key == nullptr || *key == '\0') {
    return SettingError{"没有设置 AI 网关的访问密钥：请在 " + settings_file_path() +
                        " 里写上 access_key（文件权限 0600），或设环境变量 KQ_GATEWAY_ACCESS_KEY"};
  }
  // It becomes a header value: refuse anything that could end or split the header line.
  if (!printable_ascii(key)) return SettingError{"AI 网关的访问密钥格式不对：只能含有可见的 ASCII 字符"};
  return std::string(key);
}

}  // namespace

RelaySettings take_relay_settings() {
  // Each setting comes from the environment, else from the settings file, else (the address
  // only) from the build. A file refused as unsafe lends nothing, and the key's error says why.
  auto file = read_settings_file(settings_file_path());
  const auto* from_file = std::get_if<SettingsFile>(&file);
  const char* env_address = std::getenv(kBaseAddressVariable);
  const char* env_key = std::getenv(kAccessKeyVariable);
  const bool env_has_key = env_key != nullptr && *env_key != '\0';

  std::string address = KQ_GATEWAY_BASE_ADDRESS_DEFAULT;
  if (env_address != nullptr) address = env_address;
  else if (from_file != nullptr && from_file->base_address) address = *from_file->base_address;

  RelaySettings settings{checked_base_address(std::move(address)), SettingError{}};
  if (env_has_key) settings.access_key = checked_access_key(env_key);
  else if (from_file == nullptr) settings.access_key = std::get<SettingError>(file);
  else settings.access_key = checked_access_key(from_file->access_key ? from_file->access_key->c_str() : nullptr);
  // The environment's copy goes now; only ours (in the settings) stays.
  if (char* key = std::getenv(kAccessKeyVariable)) {
    for (char* c = key; *c != '\0'; ++c) *c = '\0';
  }
  unsetenv(kAccessKeyVariable);
  return settings;
}

Setting gateway_host(const RelaySettings& settings) {
  if (auto* error = std::get_if<SettingError>(&settings.base_address)) return *error;
  return origin_host(std::get<std::string>(settings.base_address));
}

}  // namespace kq::relay
