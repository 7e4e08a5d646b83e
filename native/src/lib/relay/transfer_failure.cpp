/*
 * Builds the text for a failed transfer: a sentence chosen by curl code, then libcurl's own words
 * in full-width brackets. Certificate failures are divided further by OpenSSL's verdict, and
 * out-of-memory failures by whether the request had gone out. The chosen sentences are views of
 * string literals, so they remain valid after the helpers return.
 */
#include "lib/relay/transfer_failure.h"

#include <openssl/x509_vfy.h>

namespace kq::relay {
namespace {

bool mentions(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The name check has to come before the switch: with a verdict of 0 and "subject name" in the
// text, the switch alone would end in the general sentence. The match depends on libcurl's wording
// and is case-sensitive.
std::string_view certificate_sentence(std::string_view text, long verify) {
  // libcurl checks the name itself (OpenSSL's verdict is then "ok").
  if (mentions(text, "subject name") || verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return "AI 网关的证书与它的地址不符";
  }
  switch (verify) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "AI 网关的证书已经过期";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "AI 网关的证书还没有生效";
    // These five verdicts share one sentence: no chain to a loaded root could be built, through an
    // unknown issuer, a missing intermediate or a self-signed certificate.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "AI 网关的证书不是受信任的机构签发的";
    case X509_V_ERR_CERT_REVOKED:
      return "AI 网关的证书已被吊销";
    default:
      return "AI 网关的证书没有通过验证";
  }
}

std::string_view sentence(const TransferFailure& f) {
  switch (f.code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "AI 网关的地址无效";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "找不到代理服务器";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "找不到 AI 网关的服务器";
    case CURLE_COULDNT_CONNECT:
      return "连不上 AI 网关的服务器";
    case CURLE_PROXY:
      return "代理服务器没有接通 AI 网关";
    case CURLE_OPERATION_TIMEDOUT:
      return "等 AI 网关超时了";
    case CURLE_PEER_FAILED_VERIFICATION:
      return certificate_sentence(f.library_text, f.verify_result);
    case CURLE_SSL_CONNECT_ERROR:
      return "和 AI 网关建立加密连接失败";
    case CURLE_SSL_CACERT_BADFILE:
      return "读不了受信任的根证书";
    case CURLE_OUT_OF_MEMORY:
      // libcurl refuses an answer head line above its limit (100 KB) this way, with no text.
      return f.request_sent ? "AI 网关的回答头太大" : "内存不足";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    // The connection closed before the announced length had arrived.
    case CURLE_PARTIAL_FILE:
      return "和 AI 网关的连接断了";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return "AI 网关的回答不合 HTTP 的格式";
    case CURLE_ABORTED_BY_CALLBACK:
    // Also the code that results when on_header or on_body aborts because the sink said stop.
    case CURLE_WRITE_ERROR:
      return "请求已中止";
    // Codes without a sentence of their own can still be told apart by the bracketed text.
    default:
      return "网络请求失败";
  }
}

}  // namespace

std::string describe_failure(const TransferFailure& failure) {
  std::string text(sentence(failure));
  // For a header line above the limit libcurl's text is only "Out of memory": it would mislead.
  if (failure.code == CURLE_OUT_OF_MEMORY && failure.request_sent && failure.library_text.empty()) return text;
  // curl_easy_strerror returns a static string, so the view stays valid. A failed host lookup with
  // the text "Could not resolve host: name" gives "找不到 AI 网关的服务器（Could not resolve host: name）".
  const std::string_view library = failure.library_text.empty() ? std::string_view(curl_easy_strerror(failure.code))
                                                                : failure.library_text;
  text += "（";
  text += library;
  text += "）";
  return text;
}

}  // namespace kq::relay
