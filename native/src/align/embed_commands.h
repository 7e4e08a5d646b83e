// The IPC commands of the embedding service, run as tasks on the worker pool.
//   embed_texts { texts: string[] } -> JSON array of n × H numbers (unit rows), or a one-line text
//   embed_release {}                -> null, always
#pragma once

#include "shell/invoke.h"

namespace kq::align {

void run_embed_texts(shell::Invocation& inv);
void run_embed_release(shell::Invocation& inv);

}  // namespace kq::align
