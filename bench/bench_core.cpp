// The bare frame loop: 1,000 updating components and 1,000 suspended routines.
#include <benchmark/benchmark.h>

#include "bench/AllocCounter.h"
#include "engine/Engine.h"
#include "engine/Object.h"
#include "engine/Prefs.h"
#include "engine/Routine.h"
#include "engine/Time.h"

namespace {
using namespace engine;
using bench::AllocCounter;

class Spinner : public Component {
 public:
  float angle = 0.f;
  void Update() override { angle += Time::deltaTime() * 90.f; }
};

Routine Sleeper() {
  for (;;) co_await WaitForSeconds{3600.f};
}

void BM_FrameWith1000ComponentsAnd1000Routines(benchmark::State& state) {
  PrefsStore prefs;
  PlayerPrefs::Use(&prefs);
  {
    Engine engine;
    for (int i = 0; i < 1000; ++i) {
      GameObject* go = GameObject::Create("spinner");
      auto* s = go->AddComponent<Spinner>();
      s->StartCoroutine(Sleeper());
    }
    for (int i = 0; i < 10; ++i) engine.Tick(1.0 / 60.0);  // starts, first steps
    std::size_t allocs = 0;
    long long frames = 0;
    for (auto _ : state) {
      AllocCounter::Arm();
      engine.Tick(1.0 / 60.0);
      allocs += AllocCounter::Disarm();
      ++frames;
    }
    state.counters["allocs_per_frame"] = double(allocs) / double(frames);
  }
  PlayerPrefs::Use(nullptr);
}
BENCHMARK(BM_FrameWith1000ComponentsAnd1000Routines)->Unit(benchmark::kMicrosecond);
}  // namespace
