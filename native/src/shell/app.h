// The application handle: what commands, menu listeners and dialog callbacks get to reach the
// running application. Cheap to copy; usable from any thread unless a method says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/app_context.h"
#include "shell/json.h"
#include "shell/result.h"
#include "shell/state.h"

namespace kq::shell {

struct AppCore;
class DialogService;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core);

  // Sends the native event `event` with `payload` to the page. The payload is written as JSON
  // text here, on the calling thread: a value that cannot be written (a text that is not valid
  // UTF-8) is an error and nothing is sent. Delivery happens on the main thread, in call order,
  // to every listener the page registered through its `listen`; the payload reaches the page as
  // data, never as script text.
  Result<void> emit(std::string_view event, const Json& payload) const;

  // Runs `work` on the main thread (the GTK/WebKit thread), after earlier run_on_main calls.
  void run_on_main(std::function<void()> work) const;

  // Runs `work` on the worker pool (several threads). An exception escaping `work` is written
  // to standard error and otherwise dropped: catch your own.
  void spawn(std::function<void()> work) const;

  // Managed state registered with Builder::manage (see state.h for the error when missing).
  template <class T>
  T& state() const { return states().get<T>(); }
  template <class T>
  T* try_state() const { return states().try_get<T>(); }

  // The native-dialog plugin (message dialogs, the multi-file open panel).
  const DialogService& dialog() const;

  const kq::AppContext& context() const;

  // Ends the event loop and so the process (main thread or any thread).
  void quit() const;

  // True while the page shown is the load `load` (Invocation::page_load) and has not gone away
  // (any thread).
  bool page_is(std::uint64_t load) const;

  // Asks the web process to give back what the page let go of: a full collection of its script
  // objects (and so of removed elements and their images), then the freed memory to the system.
  // The engine would otherwise wait until it decides itself. Main thread; nothing happens before
  // the window exists.
  void release_page_memory() const;

  // The web view's data folder (its databases); empty before the window exists.
  std::string data_directory() const;

  AppCore& core() const { return *core_; }

 private:
  const StateStore& states() const;
  std::shared_ptr<AppCore> core_;
};

}  // namespace kq::shell
