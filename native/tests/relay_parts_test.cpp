// The relay's pieces that need no network: the reply's JSON form, the cancel registry, decoding,
// the key's mask and the sentences for failed transfers.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <nlohmann/json.hpp>

#include "lib/relay/key_mask.h"
#include "lib/relay/relay_calls.h"
#include "lib/relay/relay_reply.h"
#include "lib/relay/transfer_failure.h"
#include "lib/relay/stream_cancels.h"
#include "lib/relay/utf8_text.h"

using kq::relay::relay_error;
using kq::relay::relay_reply_json;
using kq::relay::RelayReply;
using kq::relay::StreamCancels;
using kq::relay::utf8_lossy;

// Gives constant inputs to the relay's helpers and compares the exact text or state that comes
// back. Writing replies, decoding, masking and wording failures are checked as input and output
// pairs. StreamCancels keeps state between calls, so its tests are sequences of begin, cancel,
// should_stop and end in which the order is the point. No object is shared between tests.
TEST(RelayReplyJson, WritesStatusHeadersBodyInOrderWithMinimalEscaping) {
  RelayReply reply{200, {{"content-type", "text/plain"}, {"x-gateway-model", "m\"1\\"}}, {}};
  // The NUL is added as a char, because inside the literal it would end the text there.
  reply.body = std::string("漫画 \"q\" \\ \b\f\n\r\t") + '\0' + "\x01\x1f\x7f/é";
  const std::string json = relay_reply_json(reply);
  EXPECT_EQ(json, std::string(R"({"status":200,"headers":{"content-type":"text/plain","x-gateway-model":"m\"1\\"},)") +
                      R"("body":"漫画 \"q\" \\ \b\f\n\r\t\u0000\u0001\u001f)" + "\x7f/é\"}");
  EXPECT_EQ(nlohmann::json::parse(json)["body"], reply.body);
  EXPECT_EQ(relay_reply_json(RelayReply{413, {}, ""}), R"({"status":413,"headers":{},"body":""})");
}

TEST(RelayReplyJson, AFailureHoldsOnlyItsContentTypeAndAnErrorBodyWithTheChineseTextAsIs) {
  auto reply = relay_error(502, "relay_failed", "无法连接到 AI 网关：Couldn't \"connect\"");
  EXPECT_EQ(reply.body, R"({"error":{"code":"relay_failed","message":"无法连接到 AI 网关：Couldn't \"connect\""}})");
  // The body is JSON text inside a JSON string, so its quotes are escaped again: \" in the body
  // becomes \\\" here.
  EXPECT_EQ(relay_reply_json(reply),
            R"({"status":502,"headers":{"content-type":"application/json; charset=utf-8"},"body":"{\"error\":{\"code\":\"relay_failed\",\"message\":\"无法连接到 AI 网关：Couldn't \\\"connect\\\"\"}}"})");
}

TEST(StreamCancels, FollowsTheOrderOfCancelsAndStreams) {
  StreamCancels cancels;
  // A cancel before the stream: the stream ends at once and the entry goes.
  cancels.cancel("a");
  // true means that a cancel was already waiting and the stream must not run. The call uses up
  // that cancel.
  EXPECT_TRUE(cancels.begin("a"));
  EXPECT_EQ(cancels.size(), 0u);
  // A cancel during the stream: seen by the next check; the stream's end removes the entry.
  EXPECT_FALSE(cancels.begin("b"));
  EXPECT_FALSE(cancels.should_stop("b"));
  cancels.cancel("b");
  EXPECT_TRUE(cancels.should_stop("b"));
  cancels.end("b");
  EXPECT_EQ(cancels.size(), 0u);
  // Two streams with one id: the first to end removes the entry and the other stops.
  EXPECT_FALSE(cancels.begin("c"));
  EXPECT_FALSE(cancels.begin("c"));
  cancels.end("c");
  // Nobody cancelled "c": a missing entry alone reads as a stop. That is how the second stream
  // learns that the first one removed their common entry.
  EXPECT_TRUE(cancels.should_stop("c"));
}

TEST(StreamCancels, KeepsAtMostTheLimitOfEarlyCancelsDroppingTheOldest) {
  StreamCancels cancels(3);
  EXPECT_FALSE(cancels.begin("running"));
  cancels.cancel("running");  // not an early cancel: never dropped
  for (const char* id : {"e1", "e2", "e3", "e4"}) cancels.cancel(id);
  // The running stream plus e2, e3 and e4; the arrival of e4 pushed out e1.
  EXPECT_EQ(cancels.size(), 4u);
  // With its cancel forgotten, e1 begins like any new stream.
  EXPECT_FALSE(cancels.begin("e1")) << "the oldest early cancel was dropped";
  EXPECT_TRUE(cancels.begin("e2"));
  EXPECT_TRUE(cancels.begin("e4"));
  EXPECT_TRUE(cancels.should_stop("running"));

  StreamCancels many;
  for (int i = 0; i < 10'000; ++i) many.cancel("late-" + std::to_string(i));
  // Streams that never begin cannot make the registry grow without bound: 10,000 cancels leave
  // only the limit, the newest among them.
  EXPECT_EQ(many.size(), StreamCancels::kEarlyCancelLimit);
  EXPECT_TRUE(many.begin("late-9999"));
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // One mark replaces the longest run that could still begin a valid character, so E6 BC and F0 9F
  // 98 give one each. ED cannot be followed by A0, nor F4 by 90, so there each byte gets its own
  // mark. The literal before "a" is split because the letter is a hex digit and would join the
  // \xBC escape.
  const Case cases[] = {
      {"plain 漫画 😀", "plain 漫画 😀"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xE6\xBC", r},                      // a character cut short
      {"\xE6\xBC" "a", r + "a"},
      {"\xFF\xFE", r + r},
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},
      {"x\x80y", "x" + r + "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(KeyMask, ReplacesTheKeyAndItsBearerFormWherePeersEchoThem) {
  const std::string key = "kqg0123456789abcdefABCDEF012345678";
  const kq::relay::KeyMask mask(key);
  struct Case {
    std::string in, out;
  };
  // With at least one blank between them, the word Bearer in any letter case disappears together
  // with the key. Two keys in a row give two masks, and a key that is cut or differs in its last
  // character stays as it is.
  const Case cases[] = {
      {"no secret here", "no secret here"},
      {"invalid token Bearer " + key, "invalid token •••"},
      {"bearer  " + key + "!", "•••!"},
      {"BEARER" + key, "BEARER•••"},  // no blank: only the key itself
      {key, "•••"},
      {key + key, "••••••"},
      {"{\"message\":\"" + key + " / Bearer " + key + "\"}", "{\"message\":\"••• / •••\"}"},
      {"漫画 " + key.substr(0, 20), "漫画 " + key.substr(0, 20)},  // a part of the key is no key
      {key.substr(0, key.size() - 1) + "x", key.substr(0, key.size() - 1) + "x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask.mask(c.in), c.out) << c.in;
  // A mask built without a key must leave the text alone; an empty search text would otherwise
  // match everywhere.
  EXPECT_EQ(kq::relay::KeyMask().mask("Bearer " + key), "Bearer " + key) << "no key, nothing to mask";
}

TEST(TransferFailure, IsAChineseSentenceWithTheLibrarysTextInBrackets) {
  using kq::relay::TransferFailure;
  struct Case {
    TransferFailure failure;
    std::string text;
  };
  // Each failure holds the curl code, curl's own text, the X509 verify result and a flag. One curl
  // code can lead to several sentences: for a failed peer verification the X509 result decides,
  // and 0 means that the address did not match. When curl's text is empty, the library's general
  // description of the code goes in the brackets, as for the unresolved host.
  const Case cases[] = {
      {{CURLE_PEER_FAILED_VERIFICATION, "SSL: no alternative certificate subject name matches target host name 'localhost'", 0, false},
       "AI 网关的证书与它的地址不符（SSL: no alternative certificate subject name matches target host name 'localhost'）"},
      {{CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: unable to get local issuer certificate",
        X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, false},
       "AI 网关的证书不是受信任的机构签发的（SSL certificate problem: unable to get local issuer certificate）"},
      {{CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, false},
       "AI 网关的证书不是受信任的机构签发的（SSL certificate problem: self-signed certificate）"},
      {{CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: certificate has expired", X509_V_ERR_CERT_HAS_EXPIRED, false},
       "AI 网关的证书已经过期（SSL certificate problem: certificate has expired）"},
      {{CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", 0, false},
       "连不上 AI 网关的服务器（Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server）"},
      {{CURLE_COULDNT_RESOLVE_HOST, "", 0, false}, "找不到 AI 网关的服务器（Couldn't resolve host name）"},
      {{CURLE_OPERATION_TIMEDOUT, "Operation timed out after 800 milliseconds with 52 bytes received", 0, true},
       "等 AI 网关超时了（Operation timed out after 800 milliseconds with 52 bytes received）"},
      // libcurl refuses a head line above its limit as "out of memory", without a text of its own.
      {{CURLE_OUT_OF_MEMORY, "", 0, true}, "AI 网关的回答头太大"},
      {{CURLE_OUT_OF_MEMORY, "", 0, false}, "内存不足（Out of memory）"},
      {{CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", 0, true}, "和 AI 网关的连接断了（Recv failure: Connection reset by peer）"},
      {{CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL", 0, false},
       "和 AI 网关建立加密连接失败（OpenSSL SSL_connect: SSL_ERROR_SYSCALL）"},
      {{CURLE_PROXY, "", 0, false}, "代理服务器没有接通 AI 网关（proxy handshake error）"},
  };
  for (const auto& c : cases) EXPECT_EQ(kq::relay::describe_failure(c.failure), c.text) << c.failure.code;
}

TEST(AnswerLimits, NameTheirSizeInTheMessage) {
  // One function words all three limits and takes the number from its argument, so a changed limit
  // changes the sentence and needs a change here.
  EXPECT_EQ(kq::relay::answer_too_large(kq::relay::kAnswerLimit), "AI 的回答太大（超过 32 MB），已停止");
  EXPECT_EQ(kq::relay::answer_too_large(kq::relay::kLineLimit), "AI 的回答太大（超过 1 MB），已停止");
  EXPECT_EQ(kq::relay::answer_too_large(kq::relay::kStreamLimit), "AI 的回答太大（超过 256 MB），已停止");
}
