// The import panel and what happens with its answer: the picked paths are recorded in Picked and
// announced to the page with the event `import-books` (payload: the paths in panel order).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "menu/picked.h"
#include "shell/dialog.h"
#include "shell/json.h"
#include "shell/result.h"

namespace kq::menu {

inline constexpr const char* kImportBooksEvent = "import-books";

// One filter "书籍" on epub, cbz, zip and pdf (any letter case); files only, several at once.
kq::shell::OpenPanel books_open_panel();

enum class PickOutcome {
  nothing,    // cancelled, or no local file among the entries: nothing recorded, nothing sent
  announced,  // recorded and sent
  not_sent,   // the payload could not be written or sent: nothing stays recorded
};

// Sends the event's payload to the page.
using Announce = std::function<kq::Result<void>(const kq::Json& payload)>;

// Records the local paths of one pick under one hold of Picked's lock, then, without the lock,
// announces them in the panel's order. A path that is not valid UTF-8 cannot be written as the
// payload's JSON: then nothing is recorded or sent; a failed announcement takes back the paths
// this pick recorded.
PickOutcome record_pick(Picked& picked, const std::optional<std::vector<kq::shell::PickedFile>>& files,
                        const Announce& announce);

}  // namespace kq::menu
