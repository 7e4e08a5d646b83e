// Message dialogs of the dialog plugin (internal).
#pragma once

#include <webkit2/webkit2.h>

#include "shell/invoke.h"

namespace kq::shell {

struct AppCore;

// The plugin command `message` {message, buttons: "ok" | "okcancel"}: a non-modal message
// dialog; answers true when the user chose OK (for "ok", when it was closed).
void run_message_command(AppCore& core, Invocation& inv);

// The view's `script-dialog` signal: alert/confirm/beforeunload in a non-modal dialog. Under
// automation it returns FALSE so WebDriver handles the page's dialogs.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer core);

}  // namespace kq::shell
