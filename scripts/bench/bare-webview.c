/* A bare WebKitGTK window that shows the page build as the app serves it (the files of dist/ on the
 * app's own scheme, registered secure and CORS-enabled, each with its content type) and prints the
 * wall-clock time of the page's first paint (two animation frames after it put its screen into
 * #root) with the number of elements there, for comparison with the app's start-up.
 *   bare-webview <dist folder> <data dir> */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <libsoup/soup.h>
#include <stdio.h>
#include <string.h>

// As the app's start-up benchmark asks its page: the frame after the page has put its screen into
// #root (or after load, should it never do so), and whether it had.
static const char *reporter =
    "addEventListener('load', () => { const t0 = performance.now(); (function check() {"
    "  const shown = document.getElementById('root')?.childElementCount ?? 0;"
    "  if (!shown && performance.now() - t0 < 10000) return requestAnimationFrame(check);"
    "  requestAnimationFrame(() => requestAnimationFrame(() =>"
    "    window.webkit.messageHandlers.paint.postMessage(String(Date.now()) + ' ' + shown)));"
    "})(); });";

static const char *dist;

static const char *content_type(const char *path) {
  static const struct { const char *ext, *type; } types[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},                  {".wasm", "application/wasm"}, {".json", "application/json"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},        {".woff2", "font/woff2"},
  };
  const char *dot = strrchr(path, '.');
  for (size_t i = 0; dot && i < G_N_ELEMENTS(types); i++)
    if (strcmp(dot, types[i].ext) == 0) return types[i].type;
  return "application/octet-stream";
}

static void on_request(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
  g_autofree char *file_path = g_build_filename(dist, path, NULL);
  g_autoptr(GFile) file = g_file_new_for_path(file_path);
  g_autoptr(GError) error = NULL;
  g_autoptr(GFileInputStream) in = strstr(path, "..") ? NULL : g_file_read(file, NULL, &error);
  g_autoptr(GFileInfo) info = in ? g_file_input_stream_query_info(in, G_FILE_ATTRIBUTE_STANDARD_SIZE, NULL, NULL) : NULL;
  if (!in || !info) {
    g_autoptr(GInputStream) empty = g_memory_input_stream_new();
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_request_finish_with_response(request, response);
    return;
  }
  const char *type = content_type(path);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(G_INPUT_STREAM(in), g_file_info_get_size(info));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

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
  dist = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebsiteDataManager *data = webkit_website_data_manager_new("base-data-directory", argv[2],
                                                                   "base-cache-directory", argv[2], NULL);
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_register_uri_scheme(context, "kq", on_request, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kq");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kq");
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new(reporter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL));
  g_signal_connect(content, "script-message-received::paint", G_CALLBACK(on_paint), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "paint");
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kq://app/index.html");
  gtk_main();
  return 0;
}
