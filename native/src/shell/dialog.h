// The native-dialog plugin: message dialogs and the multi-file open panel.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kq::shell {

struct AppCore;

struct FileFilter {
  std::string name;                     // shown in the panel, e.g. "书籍"
  std::vector<std::string> extensions;  // without dots, e.g. {"epub", "cbz"}; matched in any letter case
};

struct OpenPanel {
  std::vector<FileFilter> filters;
  bool multiple = true;  // several files may be chosen at once; folders are never offered
};

struct PickedFile {
  std::string uri;                  // as the panel returned it
  std::optional<std::string> path;  // the local file path, nullopt when the entry is not a local file
};

// nullopt when the user cancelled; otherwise the entries in the order the panel returned them.
using PickCallback = std::function<void(std::optional<std::vector<PickedFile>>)>;

class DialogService {
 public:
  explicit DialogService(AppCore& core) : core_(core) {}

  // Shows the open panel (created and run on the main thread; callable from any thread) and
  // returns at once. `done` is called exactly once, after the panel has closed, on a thread
  // the service starts for this panel (not the main thread).
  void pick_files(OpenPanel panel, PickCallback done) const;

 private:
  AppCore& core_;
};

}  // namespace kq::shell
