// The relay's settings file: used only when it is the user's own and no one else may read it;
// the environment overrides it.
#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "lib/relay_settings.h"
#include "lib/relay_settings_file.h"

using namespace kq::relay;

namespace {

// Also the text searched for in error messages, to show that they do not leak the key.
const char* kKey = "gw_ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* made = g_dir_make_tmp("kq-settings-XXXXXX", nullptr);
    dir = made;
    g_free(made);
    path = dir + "/gateway.json";
    // The environment wins over the file, so values left in the developer's shell would hide what
    // the file says.
    unsetenv(kBaseAddressVariable);
    unsetenv(kAccessKeyVariable);
  }
  void TearDown() override {
    // g_rmdir removes only an empty folder, so the files go first. Removing one that a test did
    // not create just fails, and that is ignored.
    g_remove(path.c_str());
    g_remove((dir + "/link.json").c_str());
    g_rmdir(dir.c_str());
  }
  void write(const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    // Set explicitly, because the mode of a new file depends on the umask and rewriting an old
    // file leaves its mode as it was.
    chmod(path.c_str(), mode);
  }
  std::string dir, path;
};

TEST_F(SettingsFileTest, IsUsedAtMode0600AndRefusedWhenOthersMayReadIt) {
  write(std::string(R"({"base_address": "https://gw.example.net", "access_key": ")") + kKey + "\"}", 0600);
  auto used = read_settings_file(path);
  ASSERT_TRUE(std::holds_alternative<SettingsFile>(used)) << std::get<SettingError>(used).text;
  EXPECT_EQ(std::get<SettingsFile>(used).base_address, "https://gw.example.net");
  EXPECT_EQ(std::get<SettingsFile>(used).access_key, kKey);
  // The owner's write permission is not required; what counts is that group and others have no
  // access.
  chmod(path.c_str(), 0400);
  EXPECT_TRUE(std::holds_alternative<SettingsFile>(read_settings_file(path)));

  // Covers group and others, separately and together, and write access as well. The refusal must
  // name the file and its mode, such as "0644", so the user can correct it, but must not show the
  // key.
  for (mode_t mode : {0644, 0640, 0604, 0660}) {
    chmod(path.c_str(), mode);
    auto refused = read_settings_file(path);
    ASSERT_TRUE(std::holds_alternative<SettingError>(refused)) << mode;
    const std::string& text = std::get<SettingError>(refused).text;
    EXPECT_NE(text.find(path), std::string::npos) << text;
    char octal[8];
    snprintf(octal, sizeof octal, "%04o", mode);
    EXPECT_NE(text.find(octal), std::string::npos) << text;
    EXPECT_EQ(text.find(kKey), std::string::npos);
  }
}

TEST_F(SettingsFileTest, AnAbsentFileGivesNothingAndABrokenOneSaysSoWithoutQuotingIt) {
  auto absent = read_settings_file(dir + "/missing.json");
  ASSERT_TRUE(std::holds_alternative<SettingsFile>(absent));
  // A missing file is an ordinary state, not an error: the result is a SettingsFile with no key in
  // it.
  EXPECT_FALSE(std::get<SettingsFile>(absent).access_key);

  // JSON cut off right after the key, a list where an object is expected, and a key that is a
  // number. The first has the key in its text, so it would show up if the error quoted the file.
  for (const std::string& text : {std::string(R"({"access_key": ")") + kKey, std::string("[1]"),
                                  std::string(R"({"access_key": 5})")}) {
    write(text, 0600);
    auto broken = read_settings_file(path);
    ASSERT_TRUE(std::holds_alternative<SettingError>(broken)) << text;
    EXPECT_NE(std::get<SettingError>(broken).text.find(path), std::string::npos);
    EXPECT_EQ(std::get<SettingError>(broken).text.find(kKey), std::string::npos);
  }

  write("{}", 0600);
  // The target is valid JSON at mode 0600, so the refusal can only come from the path being a
  // link. A folder is refused too.
  ASSERT_EQ(symlink(path.c_str(), (dir + "/link.json").c_str()), 0);
  EXPECT_TRUE(std::holds_alternative<SettingError>(read_settings_file(dir + "/link.json")));
  EXPECT_TRUE(std::holds_alternative<SettingError>(read_settings_file(dir)));
}

TEST_F(SettingsFileTest, TakeRelaySettingsReadsTheUsersFileUnderTheEnvironment) {
  // The configuration folder of this test program is this test's folder.
  const std::string config = dir + "/config";
  // Set before the first lookup of the path, as GLib remembers the user's configuration folder
  // once it has been asked for.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  g_reload_user_special_dirs_cache();
  // Stops the test before anything is written if the path does not follow the variable, so the
  // user's real settings file stays untouched.
  ASSERT_EQ(settings_file_path(), config + "/io.morrowlane.kestalquob/gateway.json");
  g_mkdir_with_parents((config + "/io.morrowlane.kestalquob").c_str(), 0700);
  const std::string file = settings_file_path();
  std::ofstream(file) << R"({"base_address": "https://from-file.example", "access_key": ")" << kKey << "\"}";

  chmod(file.c_str(), 0644);
  auto refused = take_relay_settings();
  ASSERT_TRUE(std::holds_alternative<SettingError>(refused.access_key)) << "no key is used from a readable file";
  EXPECT_NE(std::get<SettingError>(refused.access_key).text.find("0644"), std::string::npos);
  // Nothing from a refused file is used: the address falls back to the built-in one, not to the
  // one the file names.
  EXPECT_EQ(std::get<std::string>(gateway_host(refused)), "gateway.kestalquob.example") << "the build's address";

  chmod(file.c_str(), 0600);
  auto used = take_relay_settings();
  EXPECT_EQ(std::get<std::string>(used.base_address), "https://from-file.example");
  EXPECT_EQ(std::get<std::string>(used.access_key), kKey);

  setenv(kBaseAddressVariable, "https://from-env.example", 1);
  setenv(kAccessKeyVariable, "gw_fromtheenvironment0000000000000", 1);
  auto overridden = take_relay_settings();
  EXPECT_EQ(std::get<std::string>(overridden.base_address), "https://from-env.example");
  EXPECT_EQ(std::get<std::string>(overridden.access_key), "gw_fromtheenvironment0000000000000");
  // Reading the key also removes its variable from the environment, so processes started later do
  // not inherit it. The address variable is unset by the test itself.
  EXPECT_EQ(std::getenv(kAccessKeyVariable), nullptr);

  unsetenv(kBaseAddressVariable);
  // With the file gone and both variables unset there is no source for a key, and the error has to
  // name both places where one can be set.
  std::remove(file.c_str());
  auto none = take_relay_settings();
  ASSERT_TRUE(std::holds_alternative<SettingError>(none.access_key));
  const std::string& says = std::get<SettingError>(none.access_key).text;
  EXPECT_NE(says.find(file), std::string::npos) << "it says where to set the key: " << says;
  EXPECT_NE(says.find("KQ_GATEWAY_ACCESS_KEY"), std::string::npos) << says;
  // Inner folder first, since only empty folders can be removed; TearDown can remove the test's
  // own folder only once config is gone.
  g_rmdir((config + "/io.morrowlane.kestalquob").c_str());
  g_rmdir(config.c_str());
}

}  // namespace
