// The rest of a large request body, read in blocks: its size is checked on every byte read, so a
// body one block past the limit is refused like one a byte past it.
#include "shell/request_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kq::shell::GBytesPtr;
using kq::shell::GObjectPtr;
using kq::shell::read_body;

constexpr std::size_t kHead = 64 * 1024;
constexpr std::size_t kLimit = std::size_t{4} << 20;  // four of the reader's blocks

struct Read {
  kq::Result<GBytesPtr> body;
  goffset consumed;  // how far into the stream the reader went
};

// A body of `size` bytes whose first kHead were already read into the head, as the scheme does.
Read read_of(std::size_t size) {
  std::vector<guint8> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<guint8>(i * 7 + 1);
  const std::size_t head_size = std::min(kHead, size);
  GByteArray* head = g_byte_array_new();
  g_byte_array_append(head, bytes.data(), static_cast<guint>(head_size));
  GBytesPtr rest(g_bytes_new(bytes.data() + head_size, size - head_size));
  GObjectPtr<GInputStream> in(g_memory_input_stream_new_from_bytes(rest.get()));
  auto body = read_body(in.get(), head, kLimit);
  const goffset consumed = static_cast<goffset>(head_size) + g_seekable_tell(G_SEEKABLE(in.get()));
  if (body) {
    gsize got = 0;
    const auto* data = static_cast<const guint8*>(g_bytes_get_data(body.value().get(), &got));
    EXPECT_EQ(got, size);
    EXPECT_TRUE(got == size && std::equal(bytes.begin(), bytes.end(), data)) << "the body comes back intact";
  }
  return {std::move(body), consumed};
}

TEST(RequestBody, TheWholeBodyCountsAgainstTheLimit) {
  struct Case {
    const char* what;
    std::size_t size;
    bool accepted;
  };
  const Case cases[] = {
      {"a small body", kHead + 10, true},
      {"a whole number of blocks", kHead + (std::size_t{2} << 20), true},
      {"exactly the limit", kLimit, true},
      {"one byte over", kLimit + 1, false},
      {"16 bytes over, inside the last block", kLimit + 16, false},
      {"a block and more over", kLimit + (std::size_t{1} << 20) + 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read read = read_of(c.size);
    EXPECT_EQ(read.body.ok(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(read.body.error(), "命令参数太大");
    }
  }
}

TEST(RequestBody, ATooLargeBodyIsNotReadOn) {
  const Read read = read_of(kLimit + (std::size_t{8} << 20));
  ASSERT_FALSE(read.body.ok());
  EXPECT_EQ(read.consumed, static_cast<goffset>(kLimit + 1));
}

}  // namespace
