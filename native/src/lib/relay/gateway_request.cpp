/*
 * Builds the POST that both the whole-answer and the streaming call send. Only a missing relay
 * client is returned as an error; later failures are stored in the request, which is still
 * returned, and the client reports them to the sink. The request owns the easy handle, the header
 * list and the body, so all three last as long as the transfer that holds it. The proxy is chosen
 * anew for each request.
 */
#include "lib/relay/gateway_request.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>

namespace kq::relay {
namespace {

const char* first_env(std::initializer_list<const char*> names) {
  // The order of the names is their priority, and a variable set to an empty text counts as unset.
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return nullptr;
}

// The proxy for an https address: the usual environment variables (libcurl would skip some of
// them), else the system's proxy settings through GLib's resolver. "" means a direct connection.
void set_proxy(CURL* handle, const std::string& url) {
  const char* no_proxy = first_env({"no_proxy", "NO_PROXY"});
  // The empty text also keeps libcurl from looking up the no-proxy variables by itself.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy ? no_proxy : "");
  // With ALL_PROXY and http_proxy both set, ALL_PROXY is used, as it stands earlier in the list.
  if (const char* proxy = first_env({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy", "HTTP_PROXY"})) {
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy);
    return;
  }
  std::string chosen;
  g_autoptr(GError) error = nullptr;
  g_auto(GStrv) proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &error);
  // Only the resolver's first proposal counts. A failed lookup gives null and leaves `chosen`
  // empty, hence a direct connection.
  if (proxies && proxies[0] && g_strcmp0(proxies[0], "direct://") != 0) chosen = proxies[0];
  curl_easy_setopt(handle, CURLOPT_PROXY, chosen.c_str());
}

}  // namespace

bool device_id_fits(std::string_view device) {
  if (device.size() < 8 || device.size() > 64) return false;
  for (unsigned char c : device) {
    const bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!fits) return false;
  }
  return true;
}

GatewayRequest::GatewayRequest(std::shared_ptr<RelayClient> client, CURL* handle, std::string body)
    : client_(std::move(client)), handle_(handle), body_(std::move(body)) {}

GatewayRequest::~GatewayRequest() {
  // The handle goes first, because it still refers to the header list.
  if (handle_) curl_easy_cleanup(handle_);
  if (headers_) curl_slist_free_all(headers_);
}

void GatewayRequest::send(std::unique_ptr<GatewayRequest> request, std::shared_ptr<AnswerSink> sink) {
  // Copied out before the request is moved, as the client is reached through it.
  auto client = request->client_;
  client->send(std::move(request), std::move(sink));
}

Result<std::unique_ptr<GatewayRequest>> build_gateway_request(const RelaySettings& settings, std::string body,
                                                              const std::optional<std::string>& device) {
  auto client = relay_client();
  if (!client) return Error{client.error()};
  // The body moves into the heap-allocated request before libcurl is given its address, so handing
  // the request on later does not move the bytes.
  auto request = std::make_unique<GatewayRequest>(client.value(), client.value()->new_handle(), std::move(body));
  CURL* handle = request->handle();
  if (!handle) {
    request->building_error_ = "无法创建请求";
    return request;
  }
  const auto* address = std::get_if<std::string>(&settings.base_address);
  const auto* key = std::get_if<std::string>(&settings.access_key);
  if (!address || !key) {
    // When neither setting can be used, the address's error is the one reported.
    request->building_error_ = (!address ? std::get<SettingError>(settings.base_address)
                                         : std::get<SettingError>(settings.access_key)).text;
    return request;
  }

  const std::string url = *address + "/v1/chat";
  std::string authorization = "authorization: Bearer " + *key;
  curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
  // The copy in `authorization` goes as soon as libcurl has its own.
  std::fill(authorization.begin(), authorization.end(), '\0');
  for (const char* line : {"content-type: application/json", "Expect:"}) {
    if (headers) headers = curl_slist_append(headers, line);  // "Expect:" drops libcurl's 100-continue wait
  }
  // An id that does not fit is left out and the request goes without it.
  if (headers && device && device_id_fits(*device)) headers = curl_slist_append(headers, ("x-device-id: " + *device).c_str());
  // Stored before the check, so the destructor frees the list on every return below.
  request->headers_ = headers;
  if (!headers) {
    request->building_error_ = "无法设置请求头";
    return request;
  }

  if (curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) != CURLE_OK) {
    request->building_error_ = "AI 网关地址无效：" + url;
    return request;
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // The explicit size keeps libcurl from measuring the body up to its first zero byte.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body_.size()));
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request->body_.data());
  set_proxy(handle, url);
  return request;
}

}  // namespace kq::relay
