// The part of the shell that runs inside the web process: it gives a closed book's memory back when
// the window asks (kReleaseMemoryMessage, sent after the page has let go of a reader), and reads
// the files of read_import for the page (page_files.h).
// The script engine collects a closed reader's elements only when it decides to, and it counts
// little of what they hold (decoded page images, layout): after a comic was closed its hundreds of
// removed page images still held their decoded pixels. A full collection frees them; trimming the
// allocator then hands the freed pages back to the system.
#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "shell/web_process/messages.h"
#include "shell/web_process/page_files.h"

namespace {

using Collect = void (*)(JSContextRef);

// JavaScriptCore's synchronous full collection: exported by its library, not in its public headers,
// so it is looked up; without it the public call asks for a full collection soon instead.
Collect full_collection() {
  static const Collect collect = [] {
    void* found = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
    return found ? reinterpret_cast<Collect>(found) : &JSGarbageCollect;
  }();
  return collect;
}

// Trims the allocator: freed memory goes back to the system. Again a moment later, as what the
// collection let go of (images of removed elements among it) is freed by the engine's timers.
gboolean trim(gpointer) {
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void release_memory(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context) full_collection()(context);
  malloc_trim(0);
  g_timeout_add(1000, trim, nullptr);
  g_timeout_add(4000, trim, nullptr);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (kq::shell::take_file_message(page, message)) return TRUE;
  if (std::strcmp(webkit_user_message_get_name(message), kq::shell::kReleaseMemoryMessage) != 0) return FALSE;
  release_memory(page);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
