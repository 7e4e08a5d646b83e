// One POST to the gateway's chat path, ready to be sent on the relay client.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/relay/relay_client.h"
#include "lib/relay_settings.h"
#include "shell/result.h"

namespace kq::relay {

// A device id is passed on only when it is 8 to 64 bytes of ASCII letters, digits, '-' and '_'.
bool device_id_fits(std::string_view device);

class GatewayRequest {
 public:
  GatewayRequest(std::shared_ptr<RelayClient> client, CURL* handle, std::string body);
  ~GatewayRequest();
  GatewayRequest(const GatewayRequest&) = delete;
  GatewayRequest& operator=(const GatewayRequest&) = delete;

  CURL* handle() const { return handle_; }
  // Why the request could not be formed; sending it then fails with this text.
  const std::optional<std::string>& building_error() const { return building_error_; }
  char* error_buffer() { return error_buffer_; }

  // Sends it on its client; the sink's calls come from the client's thread.
  static void send(std::unique_ptr<GatewayRequest> request, std::shared_ptr<AnswerSink> sink);

 private:
  friend Result<std::unique_ptr<GatewayRequest>> build_gateway_request(const RelaySettings&, std::string,
                                                                       const std::optional<std::string>&);
  std::shared_ptr<RelayClient> client_;
  CURL* handle_;
  curl_slist* headers_ = nullptr;
  std::string body_;  // libcurl sends it from here, without a copy of its own
  std::optional<std::string> building_error_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

// Takes the relay client (failing with "HTTP 客户端初始化失败") and builds the request: the
// base address + "/v1/chat", the bearer key, the JSON content type, the body unchanged and the
// device id when it fits. A setting that cannot be used becomes the request's building error.
Result<std::unique_ptr<GatewayRequest>> build_gateway_request(const RelaySettings& settings, std::string body,
                                                              const std::optional<std::string>& device);

}  // namespace kq::relay
