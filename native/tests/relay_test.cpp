// The relay against the fake HTTPS gateway (a child process with its own test CA).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <thread>

#include "lib/relay/relay_calls.h"
#include "lib/relay/stream_cancels.h"
#include "relay_harness.h"

using namespace kq::testing;
using kq::relay::RelaySettings;
using nlohmann::json;

namespace {

class Relay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Standard error goes to a file for the test, to be searched for the key afterwards.
    fflush(stderr);
    saved_stderr = dup(2);
    captured = std::tmpfile();
    dup2(fileno(captured), 2);
    clear_proxy_environment();
    setenv("SSL_CERT_FILE", gateway.ca_file().c_str(), 1);
    settings = settings_for(gateway.base_address());
  }

  // Everything the relay handed back in this test holds no trace of the key.
  void TearDown() override {
    fflush(stderr);
    dup2(saved_stderr, 2);
    close(saved_stderr);
    std::string written;
    std::rewind(captured);
    for (int c; (c = std::fgetc(captured)) != EOF;) written += static_cast<char>(c);
    std::fclose(captured);
    seen.push_back(written);
    for (const auto& text : seen) EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos) << text;
  }

  Outcome chat(std::string body, std::optional<std::string> device = std::nullopt) {
    return remember(kq::testing::chat(settings, std::move(body), std::move(device)));
  }
  Outcome stream(const std::string& id, std::string body, const std::shared_ptr<RecordedLines>& lines) {
    auto outcome = remember(kq::testing::stream(settings, id, std::move(body), lines));
    for (const auto& m : lines->messages()) seen.push_back(m);
    return outcome;
  }
  Outcome remember(Outcome outcome) {
    seen.push_back(outcome.json);
    seen.push_back(outcome.error);
    return outcome;
  }

  FakeGateway gateway;
  RelaySettings settings;
  std::vector<std::string> seen;  // replies, error texts, channel messages and standard error
  int saved_stderr = -1;
  FILE* captured = nullptr;
};

json request_header(const json& request, const std::string& name) {
  return request["headers"].contains(name) ? request["headers"][name] : json::array();
}

TEST_F(Relay, PostsTheBodyUnchangedWithTheBearerKeyAndContentType) {
  const std::string body = "{\"system\":\"你好\",\"messages\":[]}\n  not JSON \x01 at the end";
  auto outcome = chat(body, "device-0123");
  ASSERT_FALSE(outcome.rejected) << outcome.error;
  EXPECT_EQ(outcome.reply.status, 200);
  EXPECT_EQ(outcome.reply.body, "{\"text\":\"好\",\"stop\":\"end_turn\"}");
  EXPECT_EQ(outcome.json,
            R"({"status":200,"headers":{"content-type":"application/json"},"body":"{\"text\":\"好\",\"stop\":\"end_turn\"}"})");

  auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json& r = requests[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], "/v1/chat");
  EXPECT_EQ(request_header(r, "authorization"), json::array({std::string("Bearer ") + kTestKey}));
  EXPECT_EQ(request_header(r, "content-type"), json::array({"application/json"}));
  EXPECT_EQ(request_header(r, "x-device-id"), json::array({"device-0123"}));
  EXPECT_EQ(request_header(r, "expect"), json::array()) << "libcurl would wait a second for 100 Continue";
  EXPECT_EQ(r["bodySha256"], sha256(body));
  EXPECT_EQ(r["bodyLength"], body.size());

  chat("");
  requests = gateway.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["bodyLength"], 0);
  EXPECT_EQ(request_header(requests[1], "content-length"), json::array({"0"}));
}

TEST_F(Relay, PassesTheDeviceIdOnlyWhenItFits) {
  struct Case {
    std::optional<std::string> device;
    bool sent;
  };
  const Case cases[] = {
      {std::string(8, 'a'), true},
      {std::string(64, 'Z'), true},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", true},
      {"a_b-C_9z", true},
      {std::string(7, 'a'), false},
      {std::string(65, 'a'), false},
      {"", false},
      {"abcd.efgh", false},
      {"abcd efgh", false},
      {"abcdéfgh", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) chat("{}", c.device);
  auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].device.value_or("(none)"));
    const json expected = cases[i].sent ? json::array({*cases[i].device}) : json::array();
    EXPECT_EQ(request_header(requests[i], "x-device-id"), expected);
    EXPECT_EQ(requests[i]["headers"].size(), requests[0]["headers"].size() - (cases[i].sent ? 0 : 1));
  }
}

TEST_F(Relay, SendsABodyOfExactlyTheLimitAndRefusesOneByteMore) {
  std::string body(kq::relay::kBodyLimit, 'x');
  body.front() = '{';
  auto sent = chat(body);
  EXPECT_EQ(sent.reply.status, 200);
  auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["bodyLength"], kq::relay::kBodyLimit);
  EXPECT_EQ(requests[0]["bodySha256"], sha256(body));

  const std::string too_large =
      R"({"status":413,"headers":{"content-type":"application/json; charset=utf-8"},"body":"{\"error\":{\"code\":\"too_large\",\"message\":\"请求体过大\"}}"})";
  body += 'x';
  EXPECT_EQ(chat(body).json, too_large);
  auto lines = std::make_shared<RecordedLines>();
  EXPECT_EQ(stream("big", body, lines).json, too_large);
  EXPECT_TRUE(lines->messages().empty());
  EXPECT_TRUE(lines->closed());
  EXPECT_EQ(gateway.requests().size(), 1u) << "no request for a body above the limit";
  EXPECT_EQ(kq::relay::stream_cancels().size(), 0u);
}

TEST_F(Relay, ReportsAClosedPortAndABrokenAnswerAsTheirTwo502s) {
  auto closed = kq::testing::chat(settings_for(gateway.closed_address()), "{}");
  EXPECT_EQ(closed.reply.status, 502);
  EXPECT_EQ(json::parse(closed.reply.body)["error"]["code"], "relay_failed");
  EXPECT_TRUE(json::parse(closed.reply.body)["error"]["message"].get<std::string>().starts_with(
      "无法连接到 AI 网关：连不上 AI 网关的服务器（Failed to connect to 127.0.0.1 port "))
      << closed.reply.body;
  EXPECT_EQ(closed.reply.headers.at("content-type"), "application/json; charset=utf-8");

  gateway.answer({{"status", 200}, {"headers", {{"content-type", "text/plain"}}}, {"pieces", {"half of it", json{{"drop", true}}}}});
  auto dropped = chat("{}");
  EXPECT_EQ(dropped.reply.status, 502);
  EXPECT_EQ(dropped.reply.headers.size(), 1u) << "the copied headers are dropped";
  EXPECT_TRUE(json::parse(dropped.reply.body)["error"]["message"].get<std::string>().starts_with(
      "AI 网关的回答没有收完：和 AI 网关的连接断了（"))
      << dropped.reply.body;

  // A stream that breaks off keeps what was sent and drops its unfinished rest.
  gateway.answer({{"status", 200}, {"pieces", {"event: delta\ndata: {}\n", "\nevent: delta\nda", json{{"drop", true}}}}});
  auto lines = std::make_shared<RecordedLines>();
  auto broken = stream("broken", "{}", lines);
  EXPECT_EQ(lines->messages(), std::vector<std::string>({"event: delta\ndata: {}\n", "\nevent: delta\n"}));
  EXPECT_TRUE(json::parse(broken.reply.body)["error"]["message"].get<std::string>().starts_with("AI 网关的回答没有收完："));
}

TEST_F(Relay, ConnectTimeOutAndWholeRequestTimeOut) {
  setenv("KQ_TEST_COMMANDS", "1", 1);
  setenv("KQ_TEST_RELAY_CONNECT_TIMEOUT_MS", "300", 1);
  auto silent = kq::testing::chat(settings_for(gateway.silent_address()), "{}");
  EXPECT_EQ(silent.reply.status, 502);
  const std::string message = json::parse(silent.reply.body)["error"]["message"];
  EXPECT_TRUE(message.starts_with("无法连接到 AI 网关：")) << message;
  EXPECT_GT(message.size(), std::string("无法连接到 AI 网关：").size()) << "the client's description follows";

  setenv("KQ_TEST_RELAY_TIMEOUT_MS", "800", 1);
  gateway.answer({{"status", 200}, {"pieces", {sse("delta", R"({"text":"a"})"), json{{"stall", true}}}}});
  auto lines = std::make_shared<RecordedLines>();
  auto late = stream("late", "{}", lines);
  EXPECT_EQ(lines->joined(), sse("delta", R"({"text":"a"})"));
  const std::string late_message = json::parse(late.reply.body)["error"]["message"];
  EXPECT_TRUE(late_message.starts_with("AI 网关的回答没有收完：")) << late_message;
  unsetenv("KQ_TEST_RELAY_CONNECT_TIMEOUT_MS");
  unsetenv("KQ_TEST_RELAY_TIMEOUT_MS");
}

TEST_F(Relay, AWholeAnswerNobodyWaitsForAnyMoreEndsWithoutTheRest) {
  setenv("KQ_TEST_COMMANDS", "1", 1);
  setenv("KQ_TEST_RELAY_TIMEOUT_MS", "60000", 1);
  gateway.answer({{"status", 200}, {"pieces", {"{\"text\":", json{{"stall", true}}}}});
  std::atomic<bool> gone = false;
  kq::testing::Pending pending;
  const auto started = std::chrono::steady_clock::now();
  kq::relay::gateway_chat(settings, "{}", std::nullopt, pending.handler(), [&] { return gone.load(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  gone = true;  // the page that asked was reloaded
  auto outcome = pending.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(outcome.reply.status, 502);
  unsetenv("KQ_TEST_RELAY_TIMEOUT_MS");
}

TEST_F(Relay, CopiesFourAnswerHeadersWithTheirFirstPrintableValues) {
  gateway.answer({{"status", 429},
                  {"interim", {{{"status", 100}, {"headers", {{"x-gateway-country", "interim"}}}}}},
                  {"headers",
                   {{"content-type", "application/json"},
                    {"x-gateway-provider", {"first", "second"}},
                    {"x-gateway-model", "modèle"},
                    {"X-Gateway-Country", ""},
                    {"server", "fake"},
                    {"set-cookie", "a=b"}}},
                  {"body", R"({"error":{"code":"rate_limited","message":"慢一点"}})"}});
  auto outcome = chat("{}");
  EXPECT_EQ(outcome.reply.status, 429);
  EXPECT_EQ(outcome.reply.body, R"({"error":{"code":"rate_limited","message":"慢一点"}})");
  EXPECT_EQ(outcome.reply.headers, (std::map<std::string, std::string>{
                                       {"content-type", "application/json"},
                                       {"x-gateway-provider", "first"},
                                       {"x-gateway-country", ""},
                                   }));

  // Trailers after a chunked body are no answer headers.
  gateway.answer({{"status", 200}, {"headers", {{"x-gateway-provider", "p"}}}, {"pieces", {"{}"}},
                  {"trailers", {{"x-gateway-model", "late"}}}});
  EXPECT_EQ(chat("{}").reply.headers, (std::map<std::string, std::string>{{"x-gateway-provider", "p"}}));

  // A redirect is an answer like any other: handed back, not followed.
  gateway.answer({{"status", 302}, {"headers", {{"location", "/elsewhere"}}}, {"body", ""}});
  EXPECT_EQ(chat("{}").reply.status, 302);
  EXPECT_EQ(gateway.requests().size(), 3u);

  // Through a proxy: the CONNECT answer's headers are not the gateway's.
  setenv("HTTPS_PROXY", gateway.proxy_address().c_str(), 1);
  gateway.answer({{"status", 200}, {"headers", {{"x-gateway-provider", "p"}}}, {"body", "{}"}});
  auto proxied = chat("{}");
  unsetenv("HTTPS_PROXY");
  EXPECT_EQ(proxied.reply.headers, (std::map<std::string, std::string>{{"x-gateway-provider", "p"}}));
  EXPECT_EQ(gateway.log()["connects"], 1);
}

TEST_F(Relay, ReusesOneConnectionForSequentialRequests) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(chat("{}").reply.status, 200);
  EXPECT_EQ(gateway.log()["connections"]["https"], 1);
}

TEST_F(Relay, ForwardsAStreamAfterLineFeedsOnlyAndTheTailAtTheEnd) {
  // Pieces that end inside a line and inside a UTF-8 character ("漫" is E6 BC AB).
  gateway.answer({{"status", 200},
                  {"headers", {{"content-type", "text/event-stream"}}},
                  {"pieces", {"event: de", json{{"wait", 30}}, bytes("lta\ndata: {\"text\":\"\xE6"), json{{"wait", 30}},
                              bytes("\xBC\xAB画\"}\n\nevent: meta\ndata: {}\n\n"), json{{"wait", 30}},
                              "data: null\n\nevent: done\ndata: {}"}}});
  auto lines = std::make_shared<RecordedLines>();
  auto outcome = stream("s1", "{\"stream\":true}", lines);
  EXPECT_EQ(outcome.json, R"({"status":200,"headers":{},"body":""})");
  EXPECT_EQ(lines->messages(), std::vector<std::string>({"event: delta\n", "data: {\"text\":\"漫画\"}\n\n" + sse("meta", "{}"),
                                                       "data: null\n\nevent: done\n", "data: {}"}));
  EXPECT_TRUE(lines->closed());
  EXPECT_EQ(kq::relay::stream_cancels().size(), 0u);

  // An error answer is no stream: its body comes back in the reply, nothing goes through the channel.
  gateway.answer({{"status", 401}, {"headers", {{"content-type", "application/json"}}},
                  {"body", R"({"error":{"code":"invalid_key","message":"bad"}})"}});
  auto refused_lines = std::make_shared<RecordedLines>();
  auto refused = stream("s2", "{}", refused_lines);
  EXPECT_EQ(refused.json, R"({"status":401,"headers":{},"body":"{\"error\":{\"code\":\"invalid_key\",\"message\":\"bad\"}}"})");
  EXPECT_TRUE(refused_lines->messages().empty());
}

TEST_F(Relay, KeepsTheOrderOfTenThousandLines) {
  std::string all;
  for (int i = 0; i < 10000; ++i) all += sse("delta", "{\"text\":\"" + std::to_string(i) + "\"}");
  // Pieces of uneven sizes, cut anywhere.
  json pieces = json::array();
  for (std::size_t at = 0, n = 1; at < all.size(); at += n, n = n * 7 % 1013 + 1) pieces.push_back(all.substr(at, n));
  gateway.answer({{"status", 200}, {"pieces", pieces}});
  auto lines = std::make_shared<RecordedLines>();
  auto outcome = stream("ten-thousand", "{}", lines);
  EXPECT_EQ(outcome.reply.status, 200) << outcome.reply.body;
  EXPECT_TRUE(lines->joined() == all) << lines->messages().size() << " messages";
  for (const auto& m : lines->messages()) ASSERT_EQ(m.back(), '\n');
}

TEST_F(Relay, CancelBeforeTheStreamStartsSendsNothing) {
  kq::relay::gateway_cancel("early");
  auto lines = std::make_shared<RecordedLines>();
  auto outcome = stream("early", "{}", lines);
  EXPECT_EQ(outcome.json, R"({"status":200,"headers":{},"body":""})");
  EXPECT_TRUE(lines->messages().empty());
  EXPECT_TRUE(lines->closed());
  EXPECT_TRUE(gateway.requests().empty());
  EXPECT_EQ(kq::relay::stream_cancels().size(), 0u);
}

TEST_F(Relay, CancelDuringAStreamStopsAfterThePieceItWaitsFor) {
  gateway.answer({{"status", 200},
                  {"pieces", {sse("delta", R"({"text":"1"})"), json{{"wait", 400}}, sse("delta", R"({"text":"2"})"),
                              "event: delta\ndata: {\"te", json{{"wait", 200}}, "xt\":\"3\"}\n\n", json{{"stall", true}}}}});
  auto lines = std::make_shared<RecordedLines>();
  Pending pending;
  kq::relay::gateway_stream(settings, "mid", "{}", std::nullopt, lines, pending.handler());
  ASSERT_TRUE(lines->wait_for_messages(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the relay now waits for the next piece
  kq::relay::gateway_cancel("mid");
  auto outcome = remember(pending.get());
  EXPECT_EQ(outcome.json, R"({"status":200,"headers":{},"body":""})");
  // The piece awaited when the cancel came is still forwarded; its unfinished line is dropped.
  EXPECT_EQ(lines->joined(), sse("delta", R"({"text":"1"})") + sse("delta", R"({"text":"2"})"));
  EXPECT_TRUE(lines->closed());
  EXPECT_EQ(kq::relay::stream_cancels().size(), 0u);
}

TEST_F(Relay, AStreamWhosePageIsGoneStillReplies) {
  gateway.answer({{"status", 200}, {"pieces", {"a\n", json{{"wait", 20}}, "b\n", json{{"wait", 20}}, "c\n", json{{"stall", true}}}}});
  auto lines = std::make_shared<RecordedLines>(1);
  auto outcome = stream("gone", "{}", lines);
  EXPECT_EQ(outcome.json, R"({"status":200,"headers":{},"body":""})");
  EXPECT_EQ(lines->messages(), std::vector<std::string>({"a\n"}));
}

TEST_F(Relay, UnusableSettingsGiveA502ThatSaysWhatToSet) {
  RelaySettings missing{std::string(gateway.base_address()),
                        kq::relay::SettingError{"没有设置 AI 网关的访问密钥：请设环境变量 KQ_GATEWAY_ACCESS_KEY"}};
  auto outcome = kq::testing::chat(missing, "{}");
  EXPECT_EQ(outcome.reply.status, 502);
  EXPECT_EQ(json::parse(outcome.reply.body)["error"]["message"],
            "无法连接到 AI 网关：没有设置 AI 网关的访问密钥：请设环境变量 KQ_GATEWAY_ACCESS_KEY");
  EXPECT_TRUE(gateway.requests().empty());
}

json error_of(const Outcome& outcome) { return json::parse(outcome.reply.body)["error"]; }

TEST_F(Relay, KeepsTheKeyOutOfEchoedBodiesHeadersStreamLinesAndItsOwnTexts) {
  const std::string key = kTestKey;
  // Many gateways and proxies repeat the authorization header in their error answers.
  gateway.answer({{"status", 401},
                  {"headers", {{"content-type", "application/json"}, {"x-gateway-model", "Bearer " + key}}},
                  {"body", "{\"error\":{\"code\":\"invalid_key\",\"message\":\"invalid token Bearer " + key + "\"}}"}});
  auto refused = chat("{}");
  EXPECT_EQ(refused.reply.status, 401);
  EXPECT_EQ(refused.reply.body, R"({"error":{"code":"invalid_key","message":"invalid token •••"}})");
  EXPECT_EQ(refused.reply.headers.at("x-gateway-model"), "•••");

  // In a stream the key may come split between two pieces; an error event quotes it.
  const std::string event = sse("error", "{\"code\":\"bad\",\"message\":\"key " + key + "\"}");
  const std::size_t cut = event.find(key) + 10;
  gateway.answer({{"status", 200},
                  {"pieces", {sse("delta", R"({"text":"a"})") + event.substr(0, cut), json{{"wait", 40}}, event.substr(cut),
                              json{{"wait", 40}}, "tail " + key.substr(0, 20), json{{"wait", 40}}, key.substr(20)}}});
  auto lines = std::make_shared<RecordedLines>();
  EXPECT_EQ(stream("echo", "{}", lines).reply.status, 200);
  EXPECT_EQ(lines->joined(), sse("delta", R"({"text":"a"})") + sse("error", R"({"code":"bad","message":"key •••"})") + "tail •••");

  gateway.answer({{"status", 403}, {"body", "denied: Bearer " + key}});
  auto denied_lines = std::make_shared<RecordedLines>();
  EXPECT_EQ(stream("denied", "{}", denied_lines).reply.body, "denied: •••");

  // The relay's own failure text names the address, which here holds the key.
  setenv("KQ_TEST_COMMANDS", "1", 1);
  setenv("KQ_TEST_RELAY_CONNECT_TIMEOUT_MS", "3000", 1);
  auto unknown = remember(kq::testing::chat(RelaySettings{"https://" + key + ".invalid", key}, "{}"));
  unsetenv("KQ_TEST_RELAY_CONNECT_TIMEOUT_MS");
  EXPECT_EQ(unknown.reply.status, 502);
  EXPECT_NE(error_of(unknown)["message"].get<std::string>().find("•••"), std::string::npos) << unknown.reply.body;
}

std::string too_large_reply(const std::string& size) {
  return R"({"status":502,"headers":{"content-type":"application/json; charset=utf-8"},"body":"{\"error\":{\"code\":\"answer_too_large\",\"message\":\"AI 的回答太大（超过 )" +
         size + R"( MB），已停止\"}}"})";
}

json repeat(const std::string& text, std::size_t times) { return json{{"repeat", text}, {"times", times}}; }

TEST_F(Relay, RefusesAnAnswerPastItsLimitWithoutReadingTheRest) {
  using kq::relay::kAnswerLimit;
  // A stall after the limit would hold the relay for good if it waited for the answer's end.
  setenv("KQ_TEST_COMMANDS", "1", 1);
  setenv("KQ_TEST_RELAY_TIMEOUT_MS", "60000", 1);
  const std::string x64(64, 'x');
  gateway.answer({{"body", repeat(x64, kAnswerLimit / 64)}});
  auto whole = chat("{}");
  EXPECT_EQ(whole.reply.status, 200);
  EXPECT_EQ(whole.reply.body.size(), kAnswerLimit) << "exactly the limit is an answer";

  struct Case {
    const char* what;
    json step;
    bool stream;
  };
  const Case cases[] = {
      {"a terabyte announced by its length", {{"body", repeat(x64, std::size_t{1} << 34)}}, false},
      {"one byte past the limit, no length", {{"pieces", {repeat(x64, kAnswerLimit / 64), "y", json{{"stall", true}}}}}, false},
      {"an error answer to a stream", {{"status", 500}, {"pieces", {repeat(x64, kAnswerLimit / 64), "y", json{{"stall", true}}}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gateway.answer(c.step);
    auto lines = std::make_shared<RecordedLines>();
    const auto started = std::chrono::steady_clock::now();
    auto outcome = c.stream ? stream("too-large", "{}", lines) : chat("{}");
    EXPECT_EQ(outcome.json, too_large_reply("32"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(lines->messages().empty());
  }
  unsetenv("KQ_TEST_RELAY_TIMEOUT_MS");
}

TEST_F(Relay, RefusesAStreamLinePastItsLimitAfterTheLinesBeforeIt) {
  using kq::relay::kLineLimit;
  const std::string x1k(1024, 'x');
  gateway.answer({{"pieces", {sse("delta", R"({"text":"a"})"), repeat(x1k, kLineLimit / 1024), "\n"}}});
  auto at_limit = std::make_shared<RecordedLines>();
  EXPECT_EQ(stream("line", "{}", at_limit).reply.status, 200);
  EXPECT_EQ(at_limit->joined().size(), sse("delta", R"({"text":"a"})").size() + kLineLimit + 1);

  gateway.answer({{"pieces", {sse("delta", R"({"text":"a"})"), repeat(x1k, kLineLimit / 1024), "y", json{{"stall", true}}}}});
  auto past = std::make_shared<RecordedLines>();
  EXPECT_EQ(stream("line", "{}", past).json, too_large_reply("1"));
  EXPECT_EQ(past->joined(), sse("delta", R"({"text":"a"})"));
  EXPECT_TRUE(past->closed());
}

TEST_F(Relay, RefusesAStreamPastItsTotal) {
  using kq::relay::kStreamLimit;
  // Keep-alive comments, as a gateway may send them; the relay counts every byte.
  const std::string comment = ": " + std::string(1021, '-') + "\n";
  gateway.answer({{"pieces", {repeat(comment, kStreamLimit / comment.size())}}});
  auto within = std::make_shared<RecordedLines>(SIZE_MAX, false);
  EXPECT_EQ(stream("total", "{}", within).reply.status, 200);
  EXPECT_EQ(within->bytes(), kStreamLimit) << "every line up to the total is forwarded";

  gateway.answer({{"pieces", {repeat(comment, kStreamLimit / comment.size()), "y\n", json{{"stall", true}}}}});
  auto past = std::make_shared<RecordedLines>(SIZE_MAX, false);
  EXPECT_EQ(stream("total-2", "{}", past).json, too_large_reply("256"));
  EXPECT_EQ(past->bytes(), kStreamLimit);
}

TEST_F(Relay, TellsTlsAndHeadFailuresInChinese) {
  std::string localhost = gateway.base_address();
  localhost.replace(localhost.find("127.0.0.1"), 9, "localhost");
  struct Case {
    std::string address;
    std::string message;
  };
  const Case cases[] = {
      {localhost,
       "无法连接到 AI 网关：AI 网关的证书与它的地址不符（SSL: no alternative certificate subject name matches target host name 'localhost'）"},
      {gateway.expired_address(), "无法连接到 AI 网关：AI 网关的证书已经过期（SSL certificate problem: certificate has expired）"},
  };
  for (const auto& c : cases) {
    auto outcome = remember(kq::testing::chat(settings_for(c.address), "{}"));
    EXPECT_EQ(outcome.reply.status, 502);
    EXPECT_EQ(error_of(outcome)["message"], c.message);
  }
  // libcurl holds a head line of up to 100 KB; a longer one is refused.
  gateway.answer({{"headers", {{"x-padding", std::string(10 << 20, 'p')}}}, {"body", "{}"}});
  auto huge_head = chat("{}");
  EXPECT_EQ(huge_head.reply.status, 502);
  EXPECT_EQ(error_of(huge_head)["message"], "无法连接到 AI 网关：AI 网关的回答头太大");
}

}  // namespace
