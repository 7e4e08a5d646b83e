#include "lib/relay_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using kq::relay::gateway_host;
using kq::relay::origin_host;
using kq::relay::RelaySettings;
using kq::relay::SettingError;
using kq::relay::take_relay_settings;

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
      {"https://gateway.example.com:0", nullptr},
      {"https://gate%77ay.example.com", nullptr},  // the host shown would not be the one connected to
      {"https://good.example%2Fevil.example", nullptr},
      {"https://gateway.example.com:65536", nullptr},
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

std::string own_environ() {
  std::ifstream in("/proc/self/environ", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RelaySettings, ReadOnceFromTheEnvironmentWhichThenHoldsNoKey) {
  const std::string key = "kq_0123456789abcdefABCDEF0123456789";
  setenv("KQ_GATEWAY_BASE_ADDRESS", "https://relay.example.org:444", 1);
  setenv("KQ_GATEWAY_ACCESS_KEY", key.c_str(), 1);
  RelaySettings settings = take_relay_settings();
  EXPECT_EQ(std::get<std::string>(settings.base_address), "https://relay.example.org:444");
  EXPECT_EQ(std::get<std::string>(settings.access_key), key);
  EXPECT_EQ(std::get<std::string>(gateway_host(settings)), "relay.example.org:444");
  EXPECT_EQ(std::getenv("KQ_GATEWAY_ACCESS_KEY"), nullptr) << "a child would inherit it";
  EXPECT_EQ(own_environ().find(key), std::string::npos);

  // Read again, the key is gone: there is no built-in one.
  unsetenv("KQ_GATEWAY_BASE_ADDRESS");
  settings = take_relay_settings();
  EXPECT_TRUE(std::holds_alternative<SettingError>(settings.access_key));
  EXPECT_TRUE(std::holds_alternative<std::string>(gateway_host(settings))) << "the built-in address is an https origin";

  setenv("KQ_GATEWAY_BASE_ADDRESS", "https://relay.example.org/api", 1);
  setenv("KQ_GATEWAY_ACCESS_KEY", "kq_0123\r\nX-Injected: 1", 1);
  settings = take_relay_settings();
  EXPECT_TRUE(std::holds_alternative<SettingError>(gateway_host(settings)));
  ASSERT_TRUE(std::holds_alternative<SettingError>(settings.access_key));
  EXPECT_EQ(std::get<SettingError>(settings.access_key).text.find("0123"), std::string::npos) << "the key never shows";
  EXPECT_EQ(std::getenv("KQ_GATEWAY_ACCESS_KEY"), nullptr);
  unsetenv("KQ_GATEWAY_BASE_ADDRESS");
}
