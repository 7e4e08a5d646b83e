/*
 * Locates and reads the settings file that may hold the gateway's access key. Reading opens the
 * file once, checks type, owner, mode and size on that descriptor, then loads the bytes and parses
 * them. An absent file gives empty settings, while a refused or malformed one gives an error, so
 * callers can tell the two apart.
 */
#include "lib/relay_settings_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/json.h"

namespace kq::relay {
namespace {

constexpr std::size_t kMaxFileSize = 64 * 1024;

SettingError file_error(const std::string& path, std::string_view why) {
  return {"AI 网关设置文件 " + path + " " + std::string(why)};
}

// Keeps the permission bits and the three special bits as four octal digits, so a regular file
// with mode 0100644 shows as 0644.
std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string settings_file_path() {
  g_autofree char* path = g_build_filename(g_get_user_config_dir(), "io.morrowlane.kestalquob", "gateway.json", nullptr);
  return path;
}

std::variant<SettingsFile, SettingError> read_settings_file(const std::string& path) {
  // O_NOFOLLOW: a symbolic link is refused, so the checks below are about the file itself.
  Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (file.fd < 0) {
    // No file, or a parent that is no folder, counts as nothing set rather than as a failure.
    if (errno == ENOENT || errno == ENOTDIR) return SettingsFile{};
    if (errno == ELOOP) return file_error(path, "是符号链接，不使用：请换成普通文件（权限 0600）");
    return file_error(path, std::string("打不开：") + std::strerror(errno));
  }
  // Asks the open descriptor, not the path, so the file checked is the file read even if the path
  // is replaced meanwhile.
  struct stat info {};
  if (fstat(file.fd, &info) != 0) return file_error(path, std::string("读不了：") + std::strerror(errno));
  // O_NONBLOCK lets a FIFO without a writer open at once and be refused here, instead of hanging
  // start-up.
  if (!S_ISREG(info.st_mode)) return file_error(path, "不是普通文件，不使用");
  if (info.st_uid != geteuid()) return file_error(path, "不属于当前用户，不使用其中的密钥");
  // Any group or other bit refuses the file: 0640 leaves 040, while 0600 and 0400 leave 0.
  if ((info.st_mode & 077) != 0) {
    return file_error(path, "的权限是 " + mode_text(info.st_mode) +
                                "，别的用户也有权限，不使用其中的密钥：请改成 0600（chmod 600 " + path + "）");
  }
  if (info.st_size > static_cast<off_t>(kMaxFileSize)) return file_error(path, "太大，不像是设置文件");

  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked or be interrupted, hence the loop. If the file shrank
  // since fstat, the end comes early and the resize below cuts the unused zero bytes.
  while (got < text.size()) {
    const ssize_t n = read(file.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file_error(path, std::string("读不了：") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);

  // The parser's own message could quote the file's text (the key): it is not passed on.
  const Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return file_error(path, R"(不是合法的 JSON 对象，应当形如 {"base_address": "https://…", "access_key": "…"})");
  }
  SettingsFile settings;
  for (const auto& [member, slot] : {std::pair{"base_address", &settings.base_address},
                                     std::pair{"access_key", &settings.access_key}}) {
    auto it = parsed.find(member);
    // A null member counts as left out; members with other names are ignored.
    if (it == parsed.end() || it->is_null()) continue;
    if (!it->is_string()) return file_error(path, std::string("里的 ") + member + " 必须是文本");
    *slot = it->get<std::string>();
  }
  return settings;
}

}  // namespace kq::relay
