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
#include "engine/Renderer.h"
#include "game/GameSession.h"
#include "tests/game/GameSceneFixture.h"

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

class SteadyPlayTest : public GameSceneTest {};

TEST_F(SteadyPlayTest, FlippingLandingAndPickingUpTakeNoHeapMemory) {
  engine::Log::SetLevel(engine::LogLevel::Info);  // the game's own level
  UseDiskPrefs();
  engine::Random::Seed(5);
  auto* bot = boundle::InstallAutoplayBot(1);
  bot->print = false;
  bot->maxJumps = 1000000;
  BuildScene(GameScene::kName);
  auto run = [&]() -> GameSession* {
    GameFSM* fsm = Machine();
    return fsm && fsm->currentState == &fsm->playState ? Session() : nullptr;
  };
  // A frame as the game shows it: the tick, then the draw list of the screen.
  auto frame = [&] {
    engine_->Tick(kDt);
    engine::Renderer::Instance().BuildDrawList(540, 960);
  };
  // Warm: the run under way, every kind of contact and effect seen once.
  for (int i = 0; i < 7200 && !(run() && run()->currentJumps >= 10); ++i) frame();
  ASSERT_TRUE(run() && run()->currentJumps >= 10);
  log_.reset();  // the test's own record of the log lines keeps each one

  GameSession* session = run();
  const int jumps0 = session->currentJumps, items0 = session->currentItems;
  int presses = 0, frames = 0, firstFrame = -1;
  std::size_t allocs = 0, onOtherThreads = 0;
  bool held = false;
  for (; frames < 1200 && run() == session; ++frames) {
    AllocCounter::Arm();
    frame();
    const std::size_t n = AllocCounter::Disarm();
    if (run() != session) break;  // the run ended in this frame: a game over is not steady play
    if (n && firstFrame < 0) firstFrame = frames;
    allocs += n;
    onOtherThreads += AllocCounter::OtherThreads();
    presses += bot->holding() && !held;
    held = bot->holding();
  }
  ASSERT_GE(frames, 600) << "the run lasted too little to tell";
  EXPECT_GE(session->currentJumps - jumps0, 5);
  EXPECT_GE(presses, 5);
  EXPECT_GE(session->currentItems - items0, 1);
  EXPECT_EQ(allocs, 0u) << onOtherThreads << " of them on other threads; the first in steady frame " << firstFrame
                        << " (BOUNDLE_ALLOC_TRACE=5 prints where)";
}

}  // namespace
