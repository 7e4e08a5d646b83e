// The window `main` with its web view (internal).
#pragma once

namespace kq::shell {

struct AppCore;

// Settles how the web process paints before anything starts it (call before GTK and before other
// threads: it sets the environment the web process inherits).
void prepare_web_process_environment();

// Creates the web context (persistent data directory, the app scheme, automation), the view
// with the page scripts, and the window; loads the page unless WebDriver drives the app.
void create_main_window(AppCore& core);

}  // namespace kq::shell
