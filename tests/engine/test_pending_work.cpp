// Work on other threads that a simulated clock waits for: the wait ends when the answer is in,
// or when the work is past its time, which is said once and then waited for no longer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/Log.h"
#include "engine/PendingWork.h"

namespace {

using engine::PendingWork::Begin;
using engine::PendingWork::Count;
using engine::PendingWork::WaitForAll;

TEST(PendingWork, TheWaitEndsWithTheAnswerInWhateverThreadGivesIt) {
  engine::LogCapture log;
  std::atomic<bool> answered{false};
  // Handed to the worker as a move: still one piece of work, done by the worker.
  std::thread worker([pending = Begin("a slow answer", 30.0), &answered]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    answered = true;
    pending.Done();
  });
  EXPECT_EQ(Count(), 1u);
  WaitForAll();
  EXPECT_TRUE(answered) << "the wait ended before the answer was in";
  EXPECT_EQ(Count(), 0u);
  worker.join();
  EXPECT_FALSE(log.Contains(engine::LogLevel::Warning, "a slow answer"));

  // A token let go without Done() (a worker that ends early) ends its work too.
  { auto dropped = Begin("dropped", 30.0); }
  EXPECT_EQ(Count(), 0u);
  WaitForAll();
}

TEST(PendingWork, WorkPastItsTimeIsSaidOnceAndNoLongerWaitedFor) {
  engine::LogCapture log;
  auto stuck = Begin("a stuck answer", 0.2);
  WaitForAll();
  EXPECT_EQ(log.Count(engine::LogLevel::Warning, "a stuck answer"), 1);
  WaitForAll();
  EXPECT_EQ(log.Count(engine::LogLevel::Warning, "a stuck answer"), 1) << "said once, not waited for again";
  EXPECT_EQ(Count(), 1u) << "still out until its token goes";
  stuck.Done();
  EXPECT_EQ(Count(), 0u);
}

}  // namespace
