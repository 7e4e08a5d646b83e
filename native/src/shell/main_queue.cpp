#include "shell/main_queue.h"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace kq::shell {

void MainQueue::post(std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    if (!scheduled_) scheduled_ = schedule = true;
  }
  if (!schedule) return;
  // Always through a source on the main context, never run here: a post made by work of the batch
  // being drained would otherwise run before the rest of that batch, and a post from a worker
  // while no loop runs (teardown) would run on the worker's thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &MainQueue::drain, this, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

int MainQueue::drain(void* self_ptr) {
  auto* self = static_cast<MainQueue*>(self_ptr);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->queue_);
    self->scheduled_ = false;
  }
  for (auto& work : batch) {
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "主线程任务出错: %s\n", e.what());
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace kq::shell
