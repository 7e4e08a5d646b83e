// The window `main` with its web view (internal).
#pragma once

namespace kq::shell {

struct AppCore;

// Creates the web context (persistent data directory, the app scheme, automation), the view
// with the page scripts, and the window; loads the page unless WebDriver drives the app.
void create_main_window(AppCore& core);

}  // namespace kq::shell
