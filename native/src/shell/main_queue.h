// Work handed to the main thread, run in the order it was queued, always from the main context's
// loop (never inside post). The queue must outlive the loop's last iteration.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace kq::shell {

class MainQueue {
 public:
  void post(std::function<void()> work);

 private:
  static int drain(void* self);
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

}  // namespace kq::shell
