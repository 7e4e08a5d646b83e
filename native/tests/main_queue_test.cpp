// The main-thread queue: work runs in the order it was posted, and only where the loop runs.
#include "shell/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using kq::shell::MainQueue;

// Passing FALSE keeps an iteration from blocking, and it returns false once no source is ready.
// Work that a callback posts meanwhile is run too, so nested posts are finished when this returns.
void iterate_until_idle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// "c" is posted while "a" runs, when "b" is already queued, so it must land behind "b".
TEST(MainQueue, WorkPostedWhileABatchDrainsRunsAfterThatBatch) {
  MainQueue queue;
  std::vector<std::string> ran;
  queue.post([&] {
    ran.push_back("a");
    queue.post([&] {
      ran.push_back("c");
      queue.post([&] { ran.push_back("d"); });
    });
  });
  queue.post([&] { ran.push_back("b"); });
  EXPECT_TRUE(ran.empty()) << "post never runs work itself";
  iterate_until_idle();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(MainQueue, AWorkersPostWaitsForTheLoopWhenNoneRuns) {
  MainQueue queue;
  std::thread::id ran_on;
  std::thread worker([&] { queue.post([&] { ran_on = std::this_thread::get_id(); }); });
  worker.join();
  // A default-constructed id stands for no thread, so equality here means the work has not run
  // yet.
  EXPECT_EQ(ran_on, std::thread::id()) << "ran on the worker, outside the loop";
  iterate_until_idle();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
