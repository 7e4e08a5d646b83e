// Messages the window sends to the shell's module in the web process.
#pragma once

namespace kq::shell {

// Give back what the page let go of (no parameters, no reply).
inline constexpr char kReleaseMemoryMessage[] = "kq-release-memory";

// Read this file and hand its bytes to the page: parameters "(tt)" (the ticket the page's reply
// names, the size when opened), the open file as the one descriptor. The reply's parameter "(s)"
// is empty when the page has the bytes, else the cause of the failure (one line, Chinese).
inline constexpr char kReadFileMessage[] = "kq-read-file";

// The page's function the module hands the bytes to: (ticket, ArrayBuffer).
inline constexpr char kPageFileReceiver[] = "__KQ_IPC_FILE__";

}  // namespace kq::shell
