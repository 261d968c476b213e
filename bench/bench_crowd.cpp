// The crowd during play: the "Game" scene with "beach_map", headless, the jumper bouncing, with
// 60 spectators (their routines, rigs and animators) side by side with the same scene without a
// crowd. Reported: CPU per frame of each (the crowd's share is the difference, target 0.3 ms or
// less), the draw calls the crowd's bodies take in the frame's draw list (target 10 or fewer, the
// shadow pass included) and the heap allocations per steady frame (target 0). Run against the
// Release build for figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "assets/GameScene.h"
#include "assets/Spectator.h"
#include "engine/Animator.h"
#include "bench/PlaySession.h"
#include "engine/Engine.h"
#include "engine/Physics.h"
#include "engine/Renderer.h"
#include "engine/Scene.h"
#include "game/Blackboard.h"
#include "game/GameFSM.h"
#include "scenery/PublicoScript.h"

namespace {
using namespace engine;
using bench::kDt;
using bench::Session;
using bench::ThreadCpuSeconds;

// Boots the game into a run with `spectators` in the stands (the scene's own crowd replaced).
GameFSM* StartPlaying(Engine& engine, int spectators) {
  return bench::StartPlaying(engine, [&] {
    GameObject* crowd = GameObject::Find("Crowd");
    if (!crowd) return false;
    for (Transform* t : std::vector<Transform*>(crowd->transform()->children())) Destroy(t->gameObject());
    engine.Tick(kDt);
    if (spectators > 0) {
      Scene* scene = SceneManager::GetSceneByName("beach_map");
      Scene* active = SceneManager::GetActiveScene();
      SceneManager::SetActiveScene(scene);
      engine.BeginBuild();
      const int perRow = spectators / 3;
      Spectators::PlaceCrowd(crowd->transform(),
                             {{{-4.6f, 0.4f, 5.1f}, {4.6f, 0.4f, 5.1f}, perRow},
                              {{-4.8f, 0.9f, 6.3f}, {4.8f, 0.9f, 6.3f}, perRow},
                              {{-6.f, -1.f, -2.55f}, {6.f, -1.f, -2.55f}, spectators - 2 * perRow, true}},
                             {0.f, 1.2f, 0.f});
      engine.EndBuild();
      SceneManager::SetActiveScene(active);
    }
    // The on-screen controls' stand-in searches every object of the scenes each frame, which would
    // bill its search of the spectators to the crowd; headless nobody needs it.
    if (GameObject* controls = GameObject::Find("ScreenControls")) Destroy(controls);
    // The jumper bounces upright for as long as the benchmark runs, so every frame is steady play.
    if (GameObject* jumper = GameObject::Find(GameScene::kJumper))
      if (auto* rb = jumper->GetComponent<Rigidbody>()) rb->SetConstraints(RigidbodyConstraints::FreezeRotation);
    return true;
  });
}

void BM_CrowdDuringPlay(benchmark::State& state) {
  Session session;
  Engine engine;
  const int spectators = int(state.range(0));
  GameFSM* fsm = StartPlaying(engine, spectators);
  if (!fsm) {
    state.SkipWithError("the game did not reach steady play");
    return;
  }
  bench::CountedFrames counted;
  const int jumps0 = Blackboard::Instance()->GetCurrentSession()->currentJumps;
  const AnimationSystem& animation = AnimationSystem::Get();
  long long posed = 0, seen = 0;
  const double c0 = ThreadCpuSeconds();
  for (auto _ : state) {
    counted.Tick(engine);
    posed += animation.posedCount();
    seen += animation.seenCount();
  }
  const double cpu = ThreadCpuSeconds() - c0;
  const long long frames = counted.count();
  // What the crowd costs the renderer: its batches in the draw list (no GL needed to build it).
  const DrawList& list = Renderer::Instance().BuildDrawList(540, 960);
  const int crowdShader = Spectators::BodyShader()->id();
  int crowdBatches = 0, crowdShadowBatches = 0, crowdInstances = 0;
  for (const DrawBatch& b : list.opaque)
    if (b.shader == crowdShader) {
      crowdBatches += b.shadowOnly ? 0 : 1;
      crowdInstances += b.count;
    }
  for (const DrawBatch& b : list.shadow) crowdShadowBatches += b.shader == crowdShader ? 1 : 0;
  const double b0 = ThreadCpuSeconds();
  for (int i = 0; i < 200; ++i) Renderer::Instance().BuildDrawList(540, 960);
  const double drawListCpu = (ThreadCpuSeconds() - b0) / 200.0;

  state.counters["spectators"] = double(FindObjectsOfType<PublicoScript>().size());
  state.counters["cpu_us_per_frame"] = cpu / double(frames) * 1e6;
  // Animators (the rider's among them) that wrote their pose, and that the camera may see.
  state.counters["posed_per_frame"] = double(posed) / double(frames);
  state.counters["seen_per_frame"] = double(seen) / double(frames);
  state.counters["allocs_per_frame"] = counted.allocsPerFrame();
  state.counters["worst_frame_allocs"] = double(counted.worst);
  state.counters["crowd_draw_calls"] = double(crowdBatches + crowdShadowBatches);
  state.counters["crowd_instances"] = double(crowdInstances);
  state.counters["draw_list_us"] = drawListCpu * 1e6;
  state.counters["jumps"] = double(Blackboard::Instance()->GetCurrentSession()->currentJumps - jumps0);
  state.counters["still_playing"] = fsm->currentState == &fsm->playState ? 1.0 : 0.0;
}
BENCHMARK(BM_CrowdDuringPlay)->Unit(benchmark::kMicrosecond)->Iterations(3000)->ArgName("spectators")->Arg(0)->Arg(60);

}  // namespace
