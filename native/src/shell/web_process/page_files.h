// The module's part in read_import: reading a file the window hands over and giving the page its
// bytes (kReadFileMessage).
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace kq::shell {

// Takes kReadFileMessage (true); any other message is not for it (false).
bool take_file_message(WebKitWebPage* page, WebKitUserMessage* message);

}  // namespace kq::shell
