// How often the window loads its page again after the web process ended: a few times in a row,
// then it stops (a page that dies at once after each load would otherwise loop for good).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace kq::shell {

class RestartBudget {
 public:
  static constexpr std::size_t kRestarts = 3;
  static constexpr std::int64_t kWindowUs = 60'000'000;  // one minute

  // Whether one more restart may happen at `now_us` (monotonic microseconds); counts it if so.
  bool take(std::int64_t now_us) {
    while (!recent_.empty() && now_us - recent_.front() >= kWindowUs) recent_.pop_front();
    if (recent_.size() >= kRestarts) return false;
    recent_.push_back(now_us);
    return true;
  }

 private:
  std::deque<std::int64_t> recent_;
};

}  // namespace kq::shell
