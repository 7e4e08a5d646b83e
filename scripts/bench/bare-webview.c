/* A bare WebKitGTK window that opens a page from disk and prints the wall-clock time of its first
 * paint (two animation frames after load), for comparison with the app's start-up.
 *   bare-webview <file:// URL> <data dir> */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>

/* The second callback runs in the frame after the first, when the loaded page has had a frame to
   be drawn. Date.now() is in milliseconds since the Unix epoch, so it can be set against a start
   time taken outside this process. */
static const char *reporter =
    "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.paint.postMessage(String(Date.now())))));";

static void on_paint(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
  (void)m; (void)d;
  /* The value belongs to the result and is not released here; the string made from it is ours to
     free. */
  JSCValue *value = webkit_javascript_result_get_js_value(r);
  char *text = jsc_value_to_string(value);
  printf("first-paint %s\n", text);
  /* _exit does not flush stdio, so without this the line would be lost when stdout is a pipe. */
  fflush(stdout);
  g_free(text);
  _exit(0);
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  gtk_init(&argc, &argv);
  /* Data and cache share the given directory, so reusing it carries stored state into the next
     run. */
  WebKitWebsiteDataManager *data = webkit_website_data_manager_new("base-data-directory", argv[2],
                                                                   "base-cache-directory", argv[2], NULL);
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(data);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  /* Added before loading and injected at document start, so the listener is in place before "load"
     fires; frames inside the page do not report. */
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new(reporter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL));
  /* Connected before the handler is registered, so no message can arrive unheard. */
  g_signal_connect(content, "script-message-received::paint", G_CALLBACK(on_paint), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "paint");
  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  /* The context and content manager can be set only at construction, hence g_object_new. */
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, NULL));
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
