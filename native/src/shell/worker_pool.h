// The worker pool for command tasks and other blocking work.
#pragma once

#include <glib.h>

#include <functional>

namespace kq::shell {

class WorkerPool {
 public:
  WorkerPool();
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(std::function<void()> work);

 private:
  static void run_one(gpointer work, gpointer);
  GThreadPool* pool_ = nullptr;
};

}  // namespace kq::shell
