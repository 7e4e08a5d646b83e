/*
 * Fills the placeholders in the page scripts with JSON values.
 */
#include "shell/page_scripts.h"

#include "shell/json.h"

namespace kq::shell {
namespace {

// The placeholder includes its quotes, so the JSON literal replaces the whole quoted token. Only
// the first match is replaced.
std::string replace_placeholder(std::string_view source, std::string_view placeholder, const std::string& json) {
  std::string out(source);
  const auto at = out.find(placeholder);
  if (at != std::string::npos) out.replace(at, placeholder.size(), json);
  return out;
}

}  // namespace

std::string render_ipc_script(std::string_view key) {
  std::string out = replace_placeholder(k_ipc_js, "\"__KQ_KEY__\"", Json(std::string(key)).dump());
  return replace_placeholder(out, "\"__KQ_OS__\"", Json("linux").dump());
}

std::string render_dialog_script(bool automation) {
  // Inserts the string "true" or "false", not a JSON boolean.
  return replace_placeholder(k_dialog_js, "\"__KQ_AUTOMATION__\"", Json(automation ? "true" : "false").dump());
}

}  // namespace kq::shell
