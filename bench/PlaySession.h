// What the game benchmarks share: the headless game set up as at a start (data, prefs in memory,
// silent audio, the tutorial done), the simulated frame they tick, the thread's CPU clock, and
// the boot into steady play.
#pragma once

#include <cstddef>
#include <functional>

#include "engine/Engine.h"
#include "engine/Prefs.h"

class GameFSM;

namespace bench {

constexpr double kDt = 1.0 / 60.0;

// CPU seconds used by the calling thread so far.
double ThreadCpuSeconds();

// What a span timed with two ThreadCpuSeconds() calls shows with nothing inside it: the clock's
// own cost (a system call on many machines, about a microsecond here), the median of many tries.
// A benchmark that times each frame apart takes it off every frame.
double ThreadCpuClockCost();

// Ticks frames of kDt until `cond` holds or `seconds` of simulated time have passed.
bool RunUntil(engine::Engine& e, const std::function<bool()>& cond, double seconds);

// Steady frames ticked one by one with the allocation counter armed around each: how many, the
// allocations they made (of them, those on other threads) and the most one frame made.
struct CountedFrames {
  std::size_t allocs = 0, worst = 0, otherThreads = 0;
  long long frames = 0;
  // False: the traced call stacks of a frame (BOUNDLE_ALLOC_TRACE) are kept for the caller, who
  // prints them (AllocCounter::PrintTraces) for the frames it keeps, so that frames it throws
  // away use up no traces.
  bool printTraces = true;
  void Tick(engine::Engine& e);  // one frame of kDt
  long long count() const { return frames > 0 ? frames : 1; }  // at least 1, to divide by
  double allocsPerFrame() const { return double(allocs) / double(count()); }
};

// The game's state around one benchmark: singletons reset, warnings only, the shipped data
// loaded, prefs in memory with the tutorial done, audio silent, input cleared.
struct Session {
  engine::PrefsStore prefs;
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

// Boots the "Game" scene to its start menu, runs `prepare` there (if given; returning false
// abandons the boot), presses start and plays 9 s: released after 2 s, then a few bounces so
// every recorder has spread and filled its history. Returns the machine in play, or null.
GameFSM* StartPlaying(engine::Engine& engine, const std::function<bool()>& prepare = {});

// Boots the "Game" scene with the expert autoplay bot, which starts the run and then flips in
// every flight (pressing and letting go) and lands, run after run; plays 9 s into the run, so
// every recorder has spread and filled its history. Returns the machine in play, or null.
GameFSM* StartBotPlaying(engine::Engine& engine);

}  // namespace bench
