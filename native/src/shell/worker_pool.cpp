/*
 * Runs queued closures on GLib threads; an exception that escapes one is logged to stderr and
 * stops there, so it cannot unwind through GLib's C code.
 */
#include "shell/worker_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

namespace kq::shell {

WorkerPool::WorkerPool() {
  const int threads = std::clamp(static_cast<int>(g_get_num_processors()), 4, 32);
  pool_ = g_thread_pool_new(&WorkerPool::run_one, nullptr, threads, FALSE, nullptr);
}

WorkerPool::~WorkerPool() {
  // Finish what was queued; the pool is destroyed only at the end of the process.
  if (pool_) g_thread_pool_free(pool_, FALSE, TRUE);
}

void WorkerPool::spawn(std::function<void()> work) {
  // The pool carries only a raw pointer, so the closure moves to the heap; run_one deletes it,
  // even after a throw.
  g_thread_pool_push(pool_, new std::function<void()>(std::move(work)), nullptr);
}

void WorkerPool::run_one(gpointer work_ptr, gpointer) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(work_ptr));
  try {
    (*work)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "后台任务出错: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "后台任务出错\n");
  }
}

}  // namespace kq::shell
