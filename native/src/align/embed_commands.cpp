#include "align/embed_commands.h"

#include "align/embed_service.h"
#include "align/embedding_json.h"
#include "shell/args.h"
#include "shell/resource_dir.h"

namespace kq::align {

void run_embed_texts(shell::Invocation& inv) {
  auto texts = shell::arg_string_list(inv, "texts");
  if (!texts) return inv.resolver.reject(texts.error());
  if (texts.value().empty()) return inv.resolver.resolve_json_text("[]");
  const std::string identifier(inv.app.context().config.identifier);
  auto vectors = embed_blocking([&] { return shell::resource_dir(identifier); }, texts.value());
  if (!vectors) return inv.resolver.reject(vectors.error());
  inv.resolver.resolve_json_text(embedding_json(vectors.value()));
}

void run_embed_release(shell::Invocation& inv) {
  try {
    drop_model(release_blocking());  // after the slot's lock is let go
  } catch (...) {
    // Releasing has no failure the page needs to hear of.
  }
  inv.resolver.resolve(nullptr);
}

}  // namespace kq::align
