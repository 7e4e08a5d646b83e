#include "shell/web_process/page_files.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "shell/read_fd.h"
#include "shell/web_process/messages.h"

namespace kq::shell {
namespace {

// The bytes go straight into memory of the script engine: it refuses to wrap memory of its own
// making (an ArrayBuffer over malloc'd bytes ends the process), so the array is made first and
// the file read into it.
struct FileRead {
  WebKitWebPage* page = nullptr;         // a reference of its own
  WebKitUserMessage* message = nullptr;  // a reference of its own: answered once the page has the bytes
  JSCContext* context = nullptr;
  JSCValue* array = nullptr;             // a Uint8Array of the size when opened; kept alive while read into
  guint64 ticket = 0;
  int fd = -1;
  void* data = nullptr;                  // the array's bytes
  gsize size = 0;
  gsize length = 0;                      // what was read (less when the file shrank)
  std::string failure;                   // the cause, when the read failed
};

void answer(FileRead* read, const std::string& failure) {
  webkit_user_message_send_reply(read->message,
                                 webkit_user_message_new(kReadFileMessage, g_variant_new("(s)", failure.c_str())));
}

void free_read(gpointer data) {
  auto* read = static_cast<FileRead*>(data);
  if (read->fd >= 0) close(read->fd);
  if (read->array) g_object_unref(read->array);
  if (read->context) g_object_unref(read->context);
  g_object_unref(read->message);
  g_object_unref(read->page);
  delete read;
}

// On a thread of its own: the page's thread goes on meanwhile.
void read_file(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* read = static_cast<FileRead*>(data);
  const long long done = read_from_start(read->fd, read->data, read->size);
  if (done < 0) read->failure = g_strerror(errno);
  else read->length = static_cast<gsize>(done);
  close(read->fd);
  read->fd = -1;
  g_task_return_boolean(task, TRUE);
}

std::string take_exception(JSCContext* context) {
  JSCException* exception = jsc_context_get_exception(context);
  if (!exception) return {};
  std::string text = jsc_exception_get_message(exception);
  jsc_context_clear_exception(context);
  return text.empty() ? "?" : text;
}

// Back on the page's thread: the page gets the array's buffer.
void on_read(GObject*, GAsyncResult* result, gpointer) {
  auto* read = static_cast<FileRead*>(g_task_get_task_data(G_TASK(result)));
  if (!read->failure.empty()) return answer(read, read->failure);
  JSCValue* buffer = jsc_value_typed_array_get_buffer(read->array);
  if (read->length < read->size) {
    // The file shrank since it was opened: what is there is its content.
    JSCValue* shorter = jsc_value_new_typed_array(read->context, JSC_TYPED_ARRAY_UINT8, read->length);
    gsize length = 0;
    if (shorter && read->length > 0) std::memcpy(jsc_value_typed_array_get_data(shorter, &length), read->data, read->length);
    g_object_unref(buffer);
    buffer = shorter ? jsc_value_typed_array_get_buffer(shorter) : nullptr;
    if (shorter) g_object_unref(shorter);
    if (!buffer) return answer(read, "内存不够，无法读入 " + std::to_string(read->length) + " 字节");
  }
  JSCValue* receiver = jsc_context_get_value(read->context, kPageFileReceiver);
  std::string failure;
  if (!jsc_value_is_function(receiver)) {
    failure = "页面没有接收文件的入口";
  } else {
    JSCValue* returned = jsc_value_function_call(receiver, G_TYPE_DOUBLE, static_cast<double>(read->ticket),
                                                 JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
    if (returned) g_object_unref(returned);
    if (const std::string thrown = take_exception(read->context); !thrown.empty()) {
      failure = "页面没能接收文件（" + thrown + "）";
    }
  }
  g_object_unref(receiver);
  g_object_unref(buffer);
  answer(read, failure);
}

}  // namespace

bool take_file_message(WebKitWebPage* page, WebKitUserMessage* message) {
  if (std::strcmp(webkit_user_message_get_name(message), kReadFileMessage) != 0) return false;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  auto* read = new FileRead;
  read->page = static_cast<WebKitWebPage*>(g_object_ref(page));
  read->message = static_cast<WebKitUserMessage*>(g_object_ref(message));
  guint64 size = 0;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(tt)")) && fds && g_unix_fd_list_get_length(fds) == 1) {
    g_variant_get(params, "(tt)", &read->ticket, &size);
    read->fd = g_unix_fd_list_get(fds, 0, nullptr);  // a copy of its own
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  read->context = frame ? webkit_frame_get_js_context(frame) : nullptr;
  std::string failure = read->fd < 0 ? "没有收到文件" : !read->context ? "页面不在了" : "";
  if (failure.empty()) {
    read->size = static_cast<gsize>(size);
    read->array = jsc_value_new_typed_array(read->context, JSC_TYPED_ARRAY_UINT8, read->size);
    const std::string thrown = take_exception(read->context);
    gsize length = 0;
    read->data = read->array && thrown.empty() ? jsc_value_typed_array_get_data(read->array, &length) : nullptr;
    if (!read->data && read->size > 0) failure = "内存不够，无法读入 " + std::to_string(read->size) + " 字节";
  }
  if (!failure.empty()) {
    answer(read, failure);
    free_read(read);
    return true;
  }
  GTask* task = g_task_new(nullptr, nullptr, on_read, nullptr);
  g_task_set_task_data(task, read, free_read);
  g_task_run_in_thread(task, read_file);
  g_object_unref(task);
  return true;
}

}  // namespace kq::shell
