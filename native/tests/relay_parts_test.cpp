// The relay's pieces that need no network: the reply's JSON form, the cancel registry, decoding.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/relay/relay_reply.h"
#include "lib/relay/stream_cancels.h"
#include "lib/relay/utf8_text.h"

using kq::relay::relay_error;
using kq::relay::relay_reply_json;
using kq::relay::RelayReply;
using kq::relay::StreamCancels;
using kq::relay::utf8_lossy;

TEST(RelayReplyJson, WritesStatusHeadersBodyInOrderWithMinimalEscaping) {
  RelayReply reply{200, {{"content-type", "text/plain"}, {"x-gateway-model", "m\"1\\"}}, {}};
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
  EXPECT_EQ(relay_reply_json(reply),
            R"({"status":502,"headers":{"content-type":"application/json; charset=utf-8"},"body":"{\"error\":{\"code\":\"relay_failed\",\"message\":\"无法连接到 AI 网关：Couldn't \\\"connect\\\"\"}}"})");
}

TEST(StreamCancels, FollowsTheOrderOfCancelsAndStreams) {
  StreamCancels cancels;
  // A cancel before the stream: the stream ends at once and the entry goes.
  cancels.cancel("a");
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
  EXPECT_TRUE(cancels.should_stop("c"));
}

TEST(StreamCancels, KeepsAtMostTheLimitOfEarlyCancelsDroppingTheOldest) {
  StreamCancels cancels(3);
  EXPECT_FALSE(cancels.begin("running"));
  cancels.cancel("running");  // not an early cancel: never dropped
  for (const char* id : {"e1", "e2", "e3", "e4"}) cancels.cancel(id);
  EXPECT_EQ(cancels.size(), 4u);
  EXPECT_FALSE(cancels.begin("e1")) << "the oldest early cancel was dropped";
  EXPECT_TRUE(cancels.begin("e2"));
  EXPECT_TRUE(cancels.begin("e4"));
  EXPECT_TRUE(cancels.should_stop("running"));

  StreamCancels many;
  for (int i = 0; i < 10'000; ++i) many.cancel("late-" + std::to_string(i));
  EXPECT_EQ(many.size(), StreamCancels::kEarlyCancelLimit);
  EXPECT_TRUE(many.begin("late-9999"));
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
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
