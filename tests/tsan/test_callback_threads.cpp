// Subscribing and unsubscribing from several threads while another raises the callback: no
// change is lost, every raise sees a whole list, and ThreadSanitizer finds no race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/Callback.h"

namespace {

TEST(CallbackThreads, ConcurrentAddsAndRemovesLoseNothingWhileRaising) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  constexpr int kWindow = 8;  // each thread keeps up to this many of its handlers subscribed
  engine::Callback<int> cb;
  std::atomic<long> permanentCalls{0};
  std::atomic<long> transientCalls{0};
  int permanentKey = 0;
  cb.Add(&permanentKey, [&](int) { permanentCalls.fetch_add(1, std::memory_order_relaxed); });

  std::atomic<bool> go{false};
  std::atomic<int> running{kThreads};
  std::vector<int> keepKeys(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      std::vector<int> keys(kRounds);
      int missing = 0;
      for (int i = 0; i < kRounds + kWindow; ++i) {
        if (i < kRounds) cb.Add(&keys[size_t(i)], [&](int) { transientCalls.fetch_add(1, std::memory_order_relaxed); });
        if (i >= kWindow && !cb.Remove(&keys[size_t(i - kWindow)])) ++missing;
      }
      EXPECT_EQ(missing, 0) << "thread " << t << ": a handler it added was lost";
      cb.Add(&keepKeys[size_t(t)], [](int) {});
      running.fetch_sub(1);
    });

  go.store(true);
  long raises = 0;
  while (running.load() > 0) {
    cb.Invoke(1);
    ++raises;
  }
  for (auto& w : workers) w.join();

  EXPECT_EQ(permanentCalls.load(), raises) << "the handler that never left heard every raise once";
  EXPECT_EQ(cb.Count(), 1 + kThreads) << "every add and remove of every thread took effect";
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(cb.Remove(&keepKeys[size_t(t)]));
  EXPECT_TRUE(cb.Remove(&permanentKey));
  EXPECT_TRUE(cb.Empty());
}

TEST(CallbackThreads, ARaiseOnAnotherThreadKeepsItsListWhileItIsReplaced) {
  engine::Callback<> cb;
  std::atomic<int> calls{0};
  int key = 0;
  std::atomic<bool> inside{false}, replaced{false};
  cb.Add(&key, [&] {
    inside.store(true);
    while (!replaced.load()) std::this_thread::yield();
    calls.fetch_add(1);
  });
  std::thread raiser([&] { cb.Invoke(); });
  while (!inside.load()) std::this_thread::yield();
  cb.Clear();  // the running raise still holds the list it began with
  replaced.store(true);
  raiser.join();
  EXPECT_EQ(calls.load(), 1);
  cb.Invoke();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
