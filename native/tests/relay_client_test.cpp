// The relay client's creation: a failure is not kept. (Its own binary: the client is made once
// per process, so no other test may have made it first.)
#include <gtest/gtest.h>

#include "relay_harness.h"

using namespace kq::testing;

TEST(RelayClient, ABadRootBundleFailsTheCreationAndAGoodOneLaterWorks) {
  clear_proxy_environment();
  FakeGateway gateway;
  const auto settings = settings_for(gateway.base_address());
  const std::string bad = ::testing::TempDir() + "/not-a-bundle.pem";
  FILE* file = fopen(bad.c_str(), "w");
  fputs("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n", file);
  fclose(file);

  setenv("SSL_CERT_FILE", bad.c_str(), 1);
  for (int i = 0; i < 2; ++i) {
    auto lines = std::make_shared<RecordedLines>();
    auto outcome = i == 0 ? chat(settings, "{}") : stream(settings, "s", "{}", lines);
    EXPECT_TRUE(outcome.rejected);
    EXPECT_EQ(outcome.error, "HTTP 客户端初始化失败");
    EXPECT_TRUE(lines->closed() || i == 0);
  }
  setenv("SSL_CERT_FILE", (::testing::TempDir() + "/no-such-file.pem").c_str(), 1);
  EXPECT_TRUE(chat(settings, "{}").rejected);
  EXPECT_TRUE(gateway.requests().empty());

  setenv("SSL_CERT_FILE", gateway.ca_file().c_str(), 1);
  auto good = chat(settings, "{}");
  ASSERT_FALSE(good.rejected) << good.error;
  EXPECT_EQ(good.reply.status, 200);

  // Once made, the client stays: a bad bundle named later changes nothing.
  setenv("SSL_CERT_FILE", bad.c_str(), 1);
  EXPECT_EQ(chat(settings, "{}").reply.status, 200);
}

TEST(RelayClient, RefusesAGatewayItsRootsDoNotVouchFor) {
  clear_proxy_environment();
  FakeGateway gateway(/*own_ca=*/true);
  auto outcome = chat(settings_for(gateway.base_address()), "{}");
  EXPECT_EQ(outcome.reply.status, 502);
  EXPECT_EQ(nlohmann::json::parse(outcome.reply.body)["error"]["message"],
            "无法连接到 AI 网关：AI 网关的证书不是受信任的机构签发的（SSL certificate problem: unable to get local issuer certificate）");
  EXPECT_TRUE(gateway.requests().empty());
}
