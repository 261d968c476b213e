// The bare frame loop: 1,000 updating components and 1,000 routines that keep resuming. A third
// wait one frame, a third wait short spans of game time (two to four frames), a third wait on a
// switch that flips every frame (for it to turn on, then for it to turn off). Reported: CPU per
// frame (target 50 us or less), the routines resumed per frame (so it shows they run: about 785)
// and the heap allocations per frame (target 0).
#include <benchmark/benchmark.h>

#include "bench/PlaySession.h"
#include "engine/Engine.h"
#include "engine/Object.h"
#include "engine/Prefs.h"
#include "engine/Routine.h"
#include "engine/Time.h"

namespace {
using namespace engine;

class Spinner : public Component {
 public:
  float angle = 0.f;
  void Update() override { angle += Time::deltaTime() * 90.f; }
};

// The switch the condition routines watch: on for one frame, off for the next.
class Flipper : public Component {
 public:
  bool on = false;
  void Update() override { on = !on; }
};

long long g_resumes = 0;

Routine EveryFrame() {
  for (;;) {
    co_await NextFrame{};
    ++g_resumes;
  }
}

Routine ShortWaits(float seconds) {
  for (;;) {
    co_await WaitForSeconds{seconds};
    ++g_resumes;
  }
}

Routine OnFlip(const Flipper* flipper) {
  for (;;) {
    co_await WaitUntil{[flipper] { return flipper->on; }};
    ++g_resumes;
    co_await WaitWhile{[flipper] { return flipper->on; }};
    ++g_resumes;
  }
}

void BM_FrameWith1000ComponentsAnd1000Routines(benchmark::State& state) {
  PrefsStore prefs;
  PlayerPrefs::Use(&prefs);
  {
    Engine engine;
    auto* flipper = GameObject::Create("flipper")->AddComponent<Flipper>();
    for (int i = 0; i < 1000; ++i) {
      auto* s = GameObject::Create("spinner")->AddComponent<Spinner>();
      switch (i % 3) {
        case 0: s->StartCoroutine(EveryFrame()); break;
        case 1: s->StartCoroutine(ShortWaits(0.025f + 0.01f * float(i % 4))); break;
        default: s->StartCoroutine(OnFlip(flipper)); break;
      }
    }
    for (int i = 0; i < 10; ++i) engine.Tick(bench::kDt);  // starts, first steps
    bench::CountedFrames counted;
    g_resumes = 0;
    const double c0 = bench::ThreadCpuSeconds();
    for (auto _ : state) counted.Tick(engine);
    const double cpu = bench::ThreadCpuSeconds() - c0;
    const double frames = double(counted.count());
    state.counters["cpu_us_per_frame"] = cpu / frames * 1e6;
    state.counters["resumes_per_frame"] = double(g_resumes) / frames;
    state.counters["live_routines"] = double(engine.liveRoutineCount());
    state.counters["allocs_per_frame"] = counted.allocsPerFrame();
  }
  PlayerPrefs::Use(nullptr);
}
BENCHMARK(BM_FrameWith1000ComponentsAnd1000Routines)->Unit(benchmark::kMicrosecond);
}  // namespace
