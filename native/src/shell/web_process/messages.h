// Messages the window sends to the shell's module in the web process.
#pragma once

namespace kq::shell {

// Give back what the page let go of (no parameters, no reply).
inline constexpr char kReleaseMemoryMessage[] = "kq-release-memory";

}  // namespace kq::shell
