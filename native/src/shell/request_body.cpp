#include "shell/request_body.h"

#include <algorithm>
#include <string>

namespace kq::shell {

Result<GBytesPtr> read_body(GInputStream* in, GByteArray* head, std::size_t limit) {
  // Reads through GIO's own threads would go 8 KiB at a time.
  constexpr gsize kBlock = 1 << 20;
  GByteArray* data = head;
  for (;;) {
    const gsize before = data->len;
    // One byte past the limit tells a body that is too large.
    const gsize want = before > limit ? 0 : std::min<gsize>(kBlock, limit + 1 - before);
    g_byte_array_set_size(data, static_cast<guint>(before + want));
    gsize got = 0;
    GError* raw_error = nullptr;
    const bool read = want == 0 || g_input_stream_read_all(in, data->data + before, want, &got, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    g_byte_array_set_size(data, static_cast<guint>(before + got));
    if (!read) {
      g_byte_array_unref(data);
      return Error{std::string("读取命令参数失败：") + (error ? error->message : "")};
    }
    if (data->len > limit) {
      g_byte_array_unref(data);
      return Error{kBodyTooLarge};
    }
    if (got < want) break;
  }
  return GBytesPtr(g_byte_array_free_to_bytes(data));
}

}  // namespace kq::shell
