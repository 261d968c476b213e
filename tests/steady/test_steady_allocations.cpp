// Steady play takes no heap memory, on any thread: the real game headless, its preferences on
// disk (with their writer thread), played by the expert bot on the simulated clock; once the run
// is under way, every frame (the engine's tick and the draw list the renderer builds) flips,
// lands and picks up items without a single allocation. The counter that checks it is checked
// first: it must see every allocator the game or a library could use, on any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "app/Bot.h"
#include "bench/AllocCounter.h"
#include "jumper/ReTime.h"
#include "engine/Renderer.h"
#include "game/GameSession.h"
#include "tests/game/BotGameFixture.h"

namespace {

using bench::AllocCounter;

void* volatile g_sink = nullptr;  // keeps the compiler from dropping an allocation it can see
template <class T>
T* Keep(T* p) {
  g_sink = p;
  return p;
}

TEST(AllocCounterTest, SeesEveryAllocatorOnEveryThread) {
  struct Case {
    const char* what;
    void (*allocate)();
  } cases[] = {
      {"new", [] { delete Keep(new int(1)); }},
      {"new[]", [] { delete[] Keep(new char[300]); }},
      {"nothrow new", [] { delete Keep(new (std::nothrow) int(2)); }},
      {"aligned new", [] {
         struct alignas(64) Wide {
           char bytes[64];
         };
         delete Keep(new Wide());
       }},
      {"malloc", [] { std::free(Keep(std::malloc(24))); }},
      {"calloc", [] { std::free(Keep(std::calloc(3, 8))); }},
      {"realloc", [] { std::free(Keep(std::realloc(nullptr, 40))); }},
      {"aligned_alloc", [] { std::free(Keep(std::aligned_alloc(64, 128))); }},
      {"posix_memalign", [] {
         void* p = nullptr;
         if (posix_memalign(&p, 64, 96) == 0) Keep(p);
         std::free(p);
       }},
      {"a string", [] { Keep(std::string(100, 'x').data()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AllocCounter::Arm();
    c.allocate();
    EXPECT_GE(AllocCounter::Disarm(), 1u) << "on the arming thread";
    EXPECT_EQ(AllocCounter::OtherThreads(), 0u);

    // A thread started before arming (its start-up allocates) allocates once armed.
    std::atomic<int> step{0};
    std::thread worker([&] {
      step.store(1);  // running
      while (step.load() != 2) std::this_thread::yield();
      c.allocate();
      step.store(3);
    });
    while (step.load() != 1) std::this_thread::yield();
    AllocCounter::Arm();
    step.store(2);
    while (step.load() != 3) std::this_thread::yield();
    const std::size_t all = AllocCounter::Disarm();
    worker.join();
    EXPECT_GE(all, 1u) << "on another thread";
    EXPECT_EQ(AllocCounter::OtherThreads(), all);
  }
  // Nothing allocated, nothing counted.
  AllocCounter::Arm();
  EXPECT_EQ(AllocCounter::Disarm(), 0u);
}

class SteadyPlayTest : public BotGameTest {};

TEST_F(SteadyPlayTest, FlippingLandingAndPickingUpTakeNoHeapMemory) {
  auto* bot = StartBotGame();
  auto run = [&] { return RunInPlay(); };
  // A frame as the game shows it: the tick, then the draw list of the screen.
  auto frame = [&] {
    engine_->Tick(kDt);
    engine::Renderer::Instance().BuildDrawList(540, 960);
  };
  // Steady: a run under way with 10 jumps, every kind of contact and effect seen once. The frames
  // of a game over, a retry and the first jumps of the next run are played, not counted.
  auto steady = [&] { return run() && run()->currentJumps >= 10; };
  log_.reset();  // the test's own record of the log lines keeps each one

  int counted = 0, firstFrame = -1, jumps = 0, items = 0, presses = 0;
  std::size_t allocs = 0, onOtherThreads = 0;
  bool held = false;
  for (int i = 0; i < 60 * 900 && counted < 1200; ++i) {
    GameSession* before = steady() ? run() : nullptr;
    const int jumps0 = before ? before->currentJumps : 0, items0 = before ? before->currentItems : 0;
    if (before) AllocCounter::Arm();
    frame();
    if (!before) continue;
    const std::size_t n = AllocCounter::Disarm();
    if (run() != before) continue;  // the run ended in this frame: a game over is not steady play
    if (n && firstFrame < 0) firstFrame = counted;
    allocs += n;
    onOtherThreads += AllocCounter::OtherThreads();
    jumps += before->currentJumps - jumps0;
    items += before->currentItems - items0;
    presses += bot->holding() && !held;
    held = bot->holding();
    ++counted;
  }
  ASSERT_GE(counted, 600) << "too little steady play to tell";
  EXPECT_GE(jumps, 5);
  EXPECT_GE(presses, 5);
  EXPECT_GE(items, 1);
  EXPECT_EQ(allocs, 0u) << onOtherThreads << " of them on other threads; the first in steady frame " << firstFrame
                        << " (BOUNDLE_ALLOC_TRACE=5 prints where)";
}

// The first frames of the run after a retry take no heap memory either: the reloaded scene's
// first touch-down sound, first combo label and first cheers are ready before the run needs
// them. Counted from the frame after the new run's recorders have spread down the jumper (their
// spreading, one level a frame as the run starts, makes the recorders and is part of building
// the run) until its fifth jump.
TEST_F(SteadyPlayTest, TheRunAfterARetryTakesNoHeapMemoryFromItsFirstFrames) {
  auto* bot = StartBotGame(6);  // the bot lands badly after 6 jumps: a short run, a game over, a retry
  auto run = [&] { return RunInPlay(); };
  auto spread = [] {
    for (ReTime* r : engine::FindObjectsOfType<ReTime>())
      if (!r->initialized()) return false;
    return true;
  };
  log_.reset();

  // The second run is the one in play once the bot has finished the first.
  bool second = false;
  int counted = 0, firstFrame = -1, jumps = 0;
  std::size_t allocs = 0;
  for (int i = 0; i < 60 * 120 && bot->results().size() < 2; ++i) {
    GameSession* before = bot->results().size() == 1 ? run() : nullptr;
    // The new run's frames of play, once its recorders have all started.
    const bool count = before && spread();
    if (count) {
      second = true;
      AllocCounter::Arm();
    }
    engine_->Tick(kDt);
    engine::Renderer::Instance().BuildDrawList(540, 960);
    if (!count) continue;
    const std::size_t n = AllocCounter::Disarm();
    if (run() != before) break;  // the run ended in this frame
    if (n && firstFrame < 0) firstFrame = counted;
    allocs += n;
    ++counted;
    jumps = before->currentJumps;
    if (jumps >= 5) break;
  }
  ASSERT_TRUE(second) << "the bot never started a second run";
  EXPECT_GE(jumps, 5) << "the second run ended too early to tell";
  EXPECT_GE(counted, 200);
  EXPECT_EQ(allocs, 0u) << "the first in frame " << firstFrame << " of the new run (BOUNDLE_ALLOC_TRACE=5 prints where)";
}

}  // namespace
