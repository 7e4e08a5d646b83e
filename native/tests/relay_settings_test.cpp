#include "lib/relay_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

using kq::relay::gateway_access_key;
using kq::relay::gateway_host;
using kq::relay::origin_host;
using kq::relay::SettingError;

TEST(RelaySettings, BaseAddressMustBeAnHttpsOrigin) {
  struct Case {
    const char* address;
    const char* host;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://gateway.example.com", "gateway.example.com"},
      {"https://gateway.example.com:8443", "gateway.example.com:8443"},
      {"https://gateway.example.com:443", "gateway.example.com"},
      {"https://[::1]:9000", "[::1]:9000"},
      {"https://127.0.0.1", "127.0.0.1"},
      {"", nullptr},
      {"http://gateway.example.com", nullptr},
      {"HTTPS://gateway.example.com", nullptr},
      {"https://", nullptr},
      {"https://gateway.example.com/", nullptr},
      {"https://gateway.example.com/v1", nullptr},
      {"https://gateway.example.com?x=1", nullptr},
      {"https://gateway.example.com#top", nullptr},
      {"https://user:secret@gateway.example.com", nullptr},
      {"https://gate way.example.com", nullptr},
      {"https://gateway.example.com\r\nX: y", nullptr},
      {" https://gateway.example.com", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto result = origin_host(c.address);
    if (c.host) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result)) << std::get<SettingError>(result).text;
      EXPECT_EQ(std::get<std::string>(result), c.host);
    } else {
      ASSERT_TRUE(std::holds_alternative<SettingError>(result)) << std::get<std::string>(result);
      EXPECT_TRUE(std::get<SettingError>(result).text.starts_with("AI 网关地址无效："));
    }
  }
}

TEST(RelaySettings, EnvironmentOverridesTheBuiltInAddressAndSuppliesTheKey) {
  setenv("KQ_GATEWAY_BASE_ADDRESS", "https://relay.example.org:444", 1);
  auto host = gateway_host();
  ASSERT_TRUE(std::holds_alternative<std::string>(host));
  EXPECT_EQ(std::get<std::string>(host), "relay.example.org:444");

  setenv("KQ_GATEWAY_BASE_ADDRESS", "https://relay.example.org/api", 1);
  EXPECT_TRUE(std::holds_alternative<SettingError>(gateway_host()));

  unsetenv("KQ_GATEWAY_BASE_ADDRESS");
  EXPECT_TRUE(std::holds_alternative<std::string>(gateway_host())) << "the built-in address is an https origin";

  unsetenv("KQ_GATEWAY_ACCESS_KEY");
  EXPECT_TRUE(std::holds_alternative<SettingError>(gateway_access_key())) << "there is no built-in key";
  const char* key = "kq_0123456789abcdefABCDEF0123456789";
  setenv("KQ_GATEWAY_ACCESS_KEY", key, 1);
  auto got = gateway_access_key();
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  EXPECT_EQ(std::get<std::string>(got), key);
  setenv("KQ_GATEWAY_ACCESS_KEY", "kq_0123\r\nX-Injected: 1", 1);
  auto bad = gateway_access_key();
  ASSERT_TRUE(std::holds_alternative<SettingError>(bad));
  EXPECT_EQ(std::get<SettingError>(bad).text.find("0123"), std::string::npos) << "the key never shows";
  unsetenv("KQ_GATEWAY_ACCESS_KEY");
}
