// What a press costs the UI: the hit test that finds the button under the pointer
// (`UI::ButtonAt`), on the real game's canvases, headless. In play the press lands on the open
// ground of the play window (the bot's touch point: no button takes it, so every shown target is
// tried); in the start menu it lands on the play control. Also the allocations of a press
// (target 0).
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/AllocCounter.h"
#include "bench/PlaySession.h"
#include "engine/Engine.h"
#include "engine/UI.h"
#include "engine/UIInternal.h"
#include "game/GameFSM.h"

namespace {
using namespace engine;
using bench::AllocCounter;

void Presses(benchmark::State& state, Vector2 at) {
  std::size_t allocs = 0;
  long long presses = 0;
  const Button* hit = nullptr;
  for (auto _ : state) {
    AllocCounter::Arm();
    hit = UI::ButtonAt(at);
    allocs += AllocCounter::Disarm();
    benchmark::DoNotOptimize(hit);
    ++presses;
  }
  state.counters["allocs_per_press"] = double(allocs) / double(std::max(1LL, presses));
  state.counters["hits_a_button"] = hit ? 1.0 : 0.0;
  state.counters["root_canvases"] = 0;
  for (Canvas* c : UISystem::canvases())
    if (c->isActiveAndEnabled() && uidetail::RootCanvasOf(c->transform()) == c) state.counters["root_canvases"] += 1.0;
}

void BM_PressHitTestInPlay(benchmark::State& state) {
  bench::Session session;
  Engine engine;
  if (!bench::StartBotPlaying(engine)) {
    state.SkipWithError("the game did not reach steady play");
    return;
  }
  Presses(state, {540.f, 960.f});
}
BENCHMARK(BM_PressHitTestInPlay)->Unit(benchmark::kNanosecond);

void BM_PressHitTestOnTheStartMenu(benchmark::State& state) {
  bench::Session session;
  Engine engine;
  Vector2 play{0.f, 0.f};
  bool found = false;
  // The start menu, up and settled; the press goes to the centre of its play control.
  bench::StartPlaying(engine, [&] {
    bench::RunUntil(engine, [] { return false; }, 2.0);
    for (const UI::ShownObject& o : UI::Shown())
      if (o.clickable && o.path.find("Play") != std::string::npos) {
        if (GameObject* go = UI::FindByPath(o.path))
          if (auto* rt = go->GetComponent<RectTransform>()) {
            play = rt->ScreenRect().center();
            found = true;
          }
        break;
      }
    return false;  // stays on the menu
  });
  if (!found) {
    state.SkipWithError("no play control on the start menu");
    return;
  }
  Presses(state, play);
}
BENCHMARK(BM_PressHitTestOnTheStartMenu)->Unit(benchmark::kNanosecond);

}  // namespace
