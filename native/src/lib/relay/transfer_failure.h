// The user's sentence for a failed transfer: Chinese, with libcurl's own description in
// brackets after it (the relay puts "无法连接到 AI 网关：" or "AI 网关的回答没有收完：" before it).
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace kq::relay {

struct TransferFailure {
  CURLcode code = CURLE_OK;
  std::string_view library_text;  // libcurl's error buffer, or "" (then its text for the code)
  long verify_result = 0;         // OpenSSL's verdict on the gateway's certificate (X509_V_*)
  bool request_sent = false;      // the request had gone out, the answer's head had not come
};

std::string describe_failure(const TransferFailure& failure);

}  // namespace kq::relay
