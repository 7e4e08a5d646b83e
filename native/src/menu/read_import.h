// read_import: hands the page the bytes of a file the user has just picked, once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "menu/picked.h"

namespace kq::menu {

using Bytes = std::vector<std::uint8_t>;

// The file's whole content, or the one-line text to show.
using ReadResult = std::variant<Bytes, std::string>;

inline constexpr std::string_view kNotPicked = "这个文件不是刚挑的";
inline constexpr std::string_view kCannotRead = "读不了这个文件：";
inline constexpr std::string_view kChangedSincePick = "挑选之后这个文件被换掉了";

// A regular file opened for reading and checked, with its size when opened; closed with the object.
class OpenFile {
 public:
  OpenFile(int fd, std::size_t size) : fd_(fd), size_(size) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile();
  int fd() const { return fd_; }
  std::size_t size() const { return size_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  std::size_t size_;
};

// The open file, or the one-line text to show.
using OpenResult = std::variant<OpenFile, std::string>;

// Opens a regular file as read_regular_file does, without reading it.
OpenResult open_regular_file(const std::string& path, const FileIdentity* expected = nullptr);

// Reads a regular file whole in one piece. A FIFO, device or folder is refused without blocking;
// a failed allocation is an error, not a crash. With `expected`, a file that is not that one
// (the path was pointed elsewhere since) is refused. Errors read kCannotRead + the cause.
ReadResult read_regular_file(const std::string& path, const FileIdentity* expected = nullptr);

// Takes the path out of `picked` (the lock is held only for that), then reads it outside the lock,
// only if it still names the file that was picked. Not picked: kNotPicked. The pick is consumed
// whether or not the read succeeds.
ReadResult read_import(Picked& picked, const std::string& path);

// The same, opening the file without reading it.
OpenResult open_import(Picked& picked, const std::string& path);

}  // namespace kq::menu

namespace kq::shell {
struct Invocation;
}

namespace kq::menu {

// The command: argument `path` (text, required); answers with a binary reply or the error text.
// Runs on a worker thread.
void run_read_import(kq::shell::Invocation& inv);

}  // namespace kq::menu
