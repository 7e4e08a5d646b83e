#include "menu/read_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "shell/read_fd.h"

namespace kq::menu {
namespace {

std::string cannot_read(std::string_view cause) {
  std::string text(kCannotRead);
  text += cause;
  return text;
}

std::string cannot_read_errno(int error) { return cannot_read(g_strerror(error)); }

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ >= 0) close(fd_);
}

OpenResult open_regular_file(const std::string& path, const FileIdentity* expected) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. It has no effect on the reads
  // of a regular file, which is all that is read.
  OpenFile file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK), 0);
  if (file.fd() < 0) return cannot_read_errno(errno);

  struct stat info {};
  if (fstat(file.fd(), &info) != 0) return cannot_read_errno(errno);
  if (S_ISDIR(info.st_mode)) return cannot_read("这是一个文件夹");
  if (!S_ISREG(info.st_mode)) return cannot_read("这不是普通文件");
  // The identity of what was opened, not of the name: a link swapped in since the pick is caught.
  if (expected && !(FileIdentity{info.st_dev, info.st_ino, true} == *expected)) return cannot_read(kChangedSincePick);
  return OpenFile(file.release(), static_cast<std::size_t>(info.st_size));
}

ReadResult read_regular_file(const std::string& path, const FileIdentity* expected) {
  OpenResult opened = open_regular_file(path, expected);
  if (auto* text = std::get_if<std::string>(&opened)) return std::move(*text);
  const OpenFile& file = std::get<OpenFile>(opened);
  const std::size_t size = file.size();
  Bytes data;
  try {
    data.resize(size);
  } catch (const std::bad_alloc&) {
    return cannot_read("内存不够，无法读入 " + std::to_string(size) + " 字节");
  } catch (const std::length_error&) {
    return cannot_read("内存不够，无法读入 " + std::to_string(size) + " 字节");
  }
  const long long done = kq::shell::read_from_start(file.fd(), data.data(), size);
  if (done < 0) return cannot_read_errno(errno);
  data.resize(static_cast<std::size_t>(done));  // the file shrank since fstat: what is there is its content
  return data;
}

ReadResult read_import(Picked& picked, const std::string& path) {
  const std::optional<FileIdentity> identity = picked.take(path);
  if (!identity) return std::string(kNotPicked);
  return read_regular_file(path, &*identity);
}

OpenResult open_import(Picked& picked, const std::string& path) {
  const std::optional<FileIdentity> identity = picked.take(path);
  if (!identity) return std::string(kNotPicked);
  return open_regular_file(path, &*identity);
}

}  // namespace kq::menu
