/*
 * Implements a GInputStream over bytes already in memory, so the view can poll and read it without
 * a thread. Blocking and nonblocking reads both go through take(), which copies from the current
 * offset and moves it on. Reads, skips and polling share that one offset and take no lock.
 * Finalizing the object releases the bytes and then runs the optional callback.
 */
#include "shell/reply_stream.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

struct KqReplyStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
  // A pointer, because GObject allocates the instance as zeroed memory and runs no C++
  // constructors or destructors; finalize deletes it.
  std::function<void()>* done;
};

struct KqReplyStreamClass {
  GInputStreamClass parent_class;
};

GType kq_reply_stream_get_type();
void kq_reply_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(KqReplyStream, kq_reply_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, kq_reply_stream_pollable_init))

gssize take(KqReplyStream* self, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const guint8*>(g_bytes_get_data(self->bytes, &size));
  // The offset never passes the size, so the subtraction cannot wrap. With 10000 bytes and a large
  // `count`, the reads give 3840, 3840, 2320 and then 0, which marks the end of the stream.
  const gsize n = std::min({count, kq::shell::kReplyPiece, size - self->offset});
  if (n > 0) std::memcpy(buffer, data + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

gssize kq_reply_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return take(reinterpret_cast<KqReplyStream*>(stream), buffer, count);
}

gssize kq_reply_stream_skip(GInputStream* stream, gsize count, GCancellable*, GError**) {
  auto* self = reinterpret_cast<KqReplyStream*>(stream);
  // Not held to kReplyPiece, since a skip copies nothing.
  const gsize n = std::min(count, g_bytes_get_size(self->bytes) - self->offset);
  self->offset += n;
  return static_cast<gssize>(n);
}

gboolean kq_reply_stream_close(GInputStream*, GCancellable*, GError**) { return TRUE; }

void kq_reply_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<KqReplyStream*>(object);
  g_bytes_unref(self->bytes);
  if (self->done) {
    // Runs after the unref above, so the callback can count on the stream's reference to the bytes
    // being gone.
    if (*self->done) (*self->done)();
    delete self->done;
  }
  G_OBJECT_CLASS(kq_reply_stream_parent_class)->finalize(object);
}

void kq_reply_stream_class_init(KqReplyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kq_reply_stream_finalize;
  auto* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = kq_reply_stream_read;
  input->skip = kq_reply_stream_skip;
  input->close_fn = kq_reply_stream_close;
}

void kq_reply_stream_init(KqReplyStream* self) {
  self->bytes = nullptr;
  self->offset = 0;
  self->done = nullptr;
}

// True at the end as well: the reader has to be woken to see the read of 0 bytes.
gboolean kq_reply_stream_is_readable(GPollableInputStream*) { return TRUE; }

GSource* kq_reply_stream_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  // Always readable: a source that is ready at once.
  GSource* base = g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, base, cancellable);
  // The pollable source holds its own reference to its child, so the local one is dropped.
  g_source_unref(base);
  return source;
}

gssize kq_reply_stream_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError**) {
  return take(reinterpret_cast<KqReplyStream*>(stream), buffer, count);
}

void kq_reply_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->is_readable = kq_reply_stream_is_readable;
  iface->create_source = kq_reply_stream_create_source;
  iface->read_nonblocking = kq_reply_stream_read_nonblocking;
}

}  // namespace

namespace kq::shell {

GInputStream* reply_stream_new(GBytes* bytes, std::function<void()> done) {
  auto* self = static_cast<KqReplyStream*>(g_object_new(kq_reply_stream_get_type(), nullptr));
  // The init function leaves `bytes` null and take() does not check for that, so it must be set
  // before the stream is handed out.
  self->bytes = g_bytes_ref(bytes);
  if (done) self->done = new std::function<void()>(std::move(done));
  return G_INPUT_STREAM(self);
}

}  // namespace kq::shell
