// Runs against the Secret Service of the session bus (the test command starts one with an unlocked
// gnome-keyring and a private HOME). One case re-runs this binary with no reachable bus.
#include "lib/secret_store.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

using kq::secrets::read_secret;
using kq::secrets::SecretFailure;
using kq::secrets::write_secret;

namespace {

// When this binary is started with KQ_SECRET_PROBE set, it only reads one key, prints the result
// and exits, before GoogleTest runs.
[[maybe_unused]] const bool probe_ran = [] {
  if (std::getenv("KQ_SECRET_PROBE") == nullptr) return false;
  auto result = read_secret("anthropic");
  if (auto* f = std::get_if<SecretFailure>(&result)) {
    std::printf("error:%s", f->text.c_str());
  } else {
    std::printf("value:%s", std::get<std::string>(result).c_str());
  }
  std::fflush(stdout);
  _exit(0);
  return true;
}();

std::string read_ok(const char* name) {
  auto result = read_secret(name);
  if (auto* f = std::get_if<SecretFailure>(&result)) {
    ADD_FAILURE() << "read " << name << ": " << f->text;
    return {};
  }
  return std::get<std::string>(result);
}

void write_ok(const char* name, const std::string& value) {
  auto failure = write_secret(name, value);
  ASSERT_FALSE(failure.has_value()) << "write " << name << ": " << failure->text;
}

// What secret-tool sees under our schema; nullopt when it finds no entry.
std::optional<std::string> secret_tool_lookup(const char* service) {
  gchar* out = nullptr;
  gint status = 0;
  const gchar* argv[] = {"secret-tool", "lookup", "xdg:schema", "io.morrowlane.kestalquob.ApiKey",
                         "service", service, nullptr};
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, &out, nullptr, &status, &error)) {
    ADD_FAILURE() << "secret-tool: " << error->message;
    g_error_free(error);
    return std::nullopt;
  }
  std::string text = out ? out : "";
  g_free(out);
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  return text;
}

}  // namespace

TEST(SecretStore, WriteReadOverwriteRemove) {
  write_ok("anthropic", "");
  write_ok("openai", "");
  EXPECT_EQ(read_ok("anthropic"), "");

  write_ok("anthropic", "sk-ant-first");
  write_ok("openai", "sk-钥匙-😀");
  EXPECT_EQ(read_ok("anthropic"), "sk-ant-first");
  EXPECT_EQ(read_ok("openai"), "sk-钥匙-😀");
  EXPECT_EQ(secret_tool_lookup("anthropic"), "sk-ant-first");

  write_ok("anthropic", "sk-ant-second");
  EXPECT_EQ(read_ok("anthropic"), "sk-ant-second");
  EXPECT_EQ(secret_tool_lookup("anthropic"), "sk-ant-second");
  EXPECT_EQ(read_ok("openai"), "sk-钥匙-😀") << "entries of the two services are separate";

  write_ok("anthropic", "");
  EXPECT_EQ(read_ok("anthropic"), "");
  EXPECT_EQ(secret_tool_lookup("anthropic"), std::nullopt);
  write_ok("anthropic", "");  // removing what is not there is fine
  EXPECT_EQ(read_ok("openai"), "sk-钥匙-😀");
  write_ok("openai", "");
}

TEST(SecretStore, OnlyTheTwoServiceNamesAreAccepted) {
  for (const char* name : {"", "Anthropic", "openai ", "gateway", "anthropic\n", "../openai"}) {
    SCOPED_TRACE(name);
    auto read = read_secret(name);
    ASSERT_TRUE(std::holds_alternative<SecretFailure>(read));
    EXPECT_EQ(std::get<SecretFailure>(read).text, "密钥名称只能是 anthropic 或 openai");
    auto written = write_secret(name, "sk-should-not-land");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->text, "密钥名称只能是 anthropic 或 openai");
  }
}

TEST(SecretStore, WithoutSessionBusTheStoreIsNotAvailable) {
  gchar* out = nullptr;
  gint status = 0;
  const gchar* argv[] = {"/proc/self/exe", nullptr};
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "KQ_SECRET_PROBE", "1", TRUE);
  env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kq-no-bus", TRUE);
  env = g_environ_unsetenv(env, "DISPLAY");
  GError* error = nullptr;
  gboolean spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DEFAULT, nullptr, nullptr,
                                  &out, nullptr, &status, &error);
  g_strfreev(env);
  ASSERT_TRUE(spawned) << error->message;
  std::string text = out ? out : "";
  g_free(out);
  EXPECT_TRUE(text.starts_with("error:系统钥匙串不可用：")) << text;
  EXPECT_GT(text.size(), std::string("error:系统钥匙串不可用：").size()) << "the cause is missing";
  EXPECT_EQ(text.find('\n'), std::string::npos);
}
