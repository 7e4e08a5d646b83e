/*
 * Shows the open panel, the message command's dialog and the page's own script dialogs without
 * blocking the main thread. Each opener allocates a small state object, connects it to the
 * "response" signal and returns; the response handler takes ownership of that state, gives the
 * answer and destroys the dialog. The answer goes to a callback on a new thread for the panel, to
 * the command's resolver for a message, and back to WebKit for a script dialog.
 */
#include "shell/dialog.h"

#include <gtk/gtk.h>

#include <cctype>
#include <thread>

#include "shell/app_core.h"
#include "shell/args.h"
#include "shell/dialog_gtk.h"
#include "shell/gobject_ptr.h"

namespace kq::shell {
namespace {

// GTK patterns are case-sensitive: "epub" becomes "*.[eE][pP][uU][bB]".
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // The character classification functions need a non-negative value, so bytes of UTF-8 text are
  // read as unsigned.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A wildcard inside brackets stands for itself: "a*b" becomes "*.[aA][*][bB]".
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// Carries the callback through the signal's untyped pointer, from open_panel to on_panel_response.
struct PanelState {
  PickCallback done;
};

void on_panel_response(GtkNativeDialog* panel, gint response, gpointer data) {
  // Takes ownership, so the state is freed on return and the handler must run only once per panel.
  std::unique_ptr<PanelState> state(static_cast<PanelState*>(data));
  std::optional<std::vector<PickedFile>> result;
  // Any other response, such as cancel or closing the panel, leaves the result as nullopt.
  if (response == GTK_RESPONSE_ACCEPT) {
    result.emplace();
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(panel));
    for (GSList* node = files; node; node = node->next) {
      GFile* file = G_FILE(node->data);
      PickedFile picked;
      g_autofree char* uri = g_file_get_uri(file);
      g_autofree char* path = g_file_get_path(file);
      if (uri) picked.uri = uri;
      if (path) picked.path = std::string(path);
      result->push_back(std::move(picked));
    }
    // The caller owns both the list and the file objects in it.
    g_slist_free_full(files, g_object_unref);
  }
  gtk_native_dialog_destroy(panel);
  // Destroying a native dialog does not drop the reference obtained when it was created, so that
  // is released here.
  g_object_unref(panel);
  // The answer is handed over on a thread of the dialog service's own, never the main thread.
  std::thread([done = std::move(state->done), result = std::move(result)]() mutable { done(std::move(result)); })
      .detach();
}

void open_panel(AppCore& core, OpenPanel options, PickCallback done) {
  GtkFileChooserNative* panel = gtk_file_chooser_native_new(
      "导入书籍", core.window ? GTK_WINDOW(core.window) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "打开(_O)",
      "取消(_C)");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  // Lets the user choose entries without a local path; they arrive with a uri and a path of
  // nullopt.
  gtk_file_chooser_set_local_only(chooser, FALSE);
  for (const FileFilter& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  g_signal_connect(panel, "response", G_CALLBACK(on_panel_response), new PanelState{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel));
}

struct MessageState {
  Resolver resolver;
  bool ok_cancel;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageState> state(static_cast<MessageState*>(data));
  // Closing the window sends neither OK nor cancel: that counts as true for a plain OK dialog, but
  // as false when the user was asked to choose.
  const bool ok = response == GTK_RESPONSE_OK || (!state->ok_cancel && response != GTK_RESPONSE_CANCEL);
  state->resolver.resolve(ok);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Page text goes in as "%s", never as a format or markup.
GtkWidget* message_dialog(AppCore& core, GtkMessageType type, GtkButtonsType buttons, const char* text) {
  GtkWidget* dialog = gtk_message_dialog_new(core.window ? GTK_WINDOW(core.window) : nullptr,
                                             GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", text);
  std::string title(core.context.config.product_name);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  return dialog;
}

struct ScriptDialogState {
  WebKitScriptDialog* dialog;
};

void on_script_dialog_response(GtkDialog* widget, gint response, gpointer data) {
  std::unique_ptr<ScriptDialogState> state(static_cast<ScriptDialogState*>(data));
  const auto type = webkit_script_dialog_get_dialog_type(state->dialog);
  // WebKit accepts a confirmed value only for these two types; an alert is just closed.
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(state->dialog, response == GTK_RESPONSE_OK);
  }
  webkit_script_dialog_close(state->dialog);
  // Balances the reference taken in on_script_dialog.
  webkit_script_dialog_unref(state->dialog);
  gtk_widget_destroy(GTK_WIDGET(widget));
}

}  // namespace

void DialogService::pick_files(OpenPanel panel, PickCallback done) const {
  // The closure keeps a bare pointer, so the core must still exist when the queue runs it. It is
  // mutable because it moves the panel and callback out.
  core_.main_queue.post([core = &core_, panel = std::move(panel), done = std::move(done)]() mutable {
    open_panel(*core, std::move(panel), std::move(done));
  });
}

void run_message_command(AppCore& core, Invocation& inv) {
  auto message = arg_string(inv, "message");
  if (!message) return inv.resolver.reject(message.error());
  auto buttons = arg_optional_string(inv, "buttons");
  if (!buttons) return inv.resolver.reject(buttons.error());
  // Only the exact text "okcancel" asks a question; a missing key, null or any other text gives
  // the plain OK dialog.
  const bool ok_cancel = buttons.value().value_or("ok") == "okcancel";
  GtkWidget* dialog = message_dialog(core, ok_cancel ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                     ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, message.value().c_str());
  // The state keeps its own copy of the resolver, because the answer comes after this function has
  // returned.
  auto* state = new MessageState{inv.resolver, ok_cancel};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
  gtk_widget_show(dialog);
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer core_ptr) {
  auto& core = *static_cast<AppCore*>(core_ptr);
  if (core.options.automation) return FALSE;
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;  // the view's own prompt dialog
  const bool ask = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* widget = message_dialog(core, ask ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                     ask ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                                     webkit_script_dialog_get_message(dialog));
  // The extra reference keeps the script dialog open after this handler returns, so the page waits
  // until the response handler closes it.
  g_signal_connect(widget, "response", G_CALLBACK(on_script_dialog_response),
                   new ScriptDialogState{webkit_script_dialog_ref(dialog)});
  gtk_widget_show(widget);
  // Tells WebKit that the dialog is handled here, so it does not show its own.
  return TRUE;
}

}  // namespace kq::shell
