// Reading an open file whole, from its start (shared by the shell, its web-process module and
// read_import; no dependencies beyond the C library).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace kq::shell {

// Reads up to `size` bytes of `fd` from offset 0 into `data` (positioned reads: the offset an fd
// shares with its copies is left alone). Stops early at the end of a file that shrank. Returns
// the count read, or -1 with errno set.
inline long long read_from_start(int fd, void* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, static_cast<char*>(data) + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

}  // namespace kq::shell
