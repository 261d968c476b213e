// A jumper bouncing in steady play: ground, the jumper root with its character and pogo stick,
// every recorder of the rewind history feeding, the shadow fading. Reports the heap allocations
// per frame (target 0) and the frame time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "assets/Pogos.h"
#include "bench/AllocCounter.h"
#include "content/Progression.h"
#include "engine/Audio.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Physics.h"
#include "engine/Prefs.h"
#include "engine/Render.h"
#include "engine/Time.h"
#include "jumper/CharacterController.h"
#include "jumper/JumperRig.h"
#include "jumper/Shadow.h"

namespace {
using namespace engine;
using bench::AllocCounter;

struct World {
  JumperRig rig;
  GameObject* character = nullptr;
};

World Build(bool withCharacter = true, bool withShadow = true) {
  RegisterJumperAssets();
  GameObject* ground = GameObject::Create("Ground");
  ground->SetTag("ground");
  ground->transform()->SetPosition({0.f, -0.5f, 0.f});
  ground->AddComponent<BoxCollider>()->SetSize({60.f, 1.f, 8.f});
  World w;
  GameObject* root = GameObject::Create("Jumper");
  root->transform()->SetPosition({0.f, 0.05f, 0.f});
  w.rig = BuildJumperRoot(*root);
  if (!withCharacter) return w;
  w.character = Instantiate(*Resources::Load("Characters/zelka"), w.rig.hipsTarget);
  auto* cc = w.character->GetComponent<CharacterController>();
  GameObject* pogo = Instantiate(*Resources::Load("Pogos/pogo01"));
  cc->BindJumper(pogo->transform());
  w.rig.launch->character = cc;
  w.rig.launch->jumper = pogo;
  w.rig.hitbox->ragDollScript = cc->ragDoll;

  if (!withShadow) return w;
  Engine::Get().BeginBuild();
  GameObject* shadow = GameObject::Create("Shadow");
  auto* r = shadow->AddComponent<MeshRenderer>();
  r->SetMesh(MeshShape::Plane(1.f, 1.f));
  shadow->AddComponent<Shadow>()->player = root->transform();
  auto* sc = shadow->AddComponent<ShadowController>();
  sc->myRenderer = r;
  sc->characterTransform = w.character->transform();
  Engine::Get().EndBuild();
  return w;
}

void BM_JumperSteadyPlay(benchmark::State& state) {
  PrefsStore prefs;
  PlayerPrefs::Use(&prefs);
  Progression::CompleteTutorial();
  Audio::Init(true);
  Input::Reset();
  {
    Engine engine;
    const int mode = int(state.range(0));
    World w = Build(mode & 1, mode & 2);
    engine.Tick(1.0 / 60.0);
    w.rig.reTime->Initialize();
    if (mode & 4) w.rig.reTime->StartFeeding();
    // No release spin: the game gives one so that a run left alone ends, and this jumper is
    // left alone; without it it bounces upright for as long as the benchmark runs.
    w.rig.launch->releaseSpinMin = w.rig.launch->releaseSpinMax = 0.f;
    w.rig.launch->EnablePlay();
    w.rig.hitbox->detectHits = true;
    // Warm up: every recorder in place and its history full, several bounces behind us.
    for (int i = 0; i < 60 * 7; ++i) engine.Tick(1.0 / 60.0);
    std::size_t allocs = 0, worst = 0;
    long long frames = 0;
    const int jumpsBefore = w.rig.launch->internalJumpCounter;
    for (auto _ : state) {
      AllocCounter::Arm();
      engine.Tick(1.0 / 60.0);
      const std::size_t n = AllocCounter::Disarm();
      allocs += n;
      if (std::getenv("BOUNDLE_BENCH_TRACE") && n) std::fprintf(stderr, "frame %lld allocs %zu jumped %d t %.3f steps %lld\n", frames, n, int(w.rig.launch->jumpedThisFrame), Time::time(), engine.fixedStepCount());
      worst = std::max(worst, n);
      ++frames;
    }
    state.counters["allocs_per_frame"] = double(allocs) / double(std::max(1LL, frames));
    state.counters["worst_frame_allocs"] = double(worst);
    state.counters["bounces"] = double(w.rig.launch->internalJumpCounter - jumpsBefore);
    state.counters["still_playing"] = w.rig.hitbox->detectHits ? 1.0 : 0.0;
  }
  PlayerPrefs::Use(nullptr);
}
// parts: 1 the character and pogo, 2 the shadow, 4 the recorders feeding; 7 is the whole jumper,
// 0 the bare root (what the engine itself costs). BOUNDLE_BENCH_TRACE=1 lists the frames that
// allocate.
BENCHMARK(BM_JumperSteadyPlay)->Unit(benchmark::kMicrosecond)->Iterations(1200)->ArgName("parts")->Arg(7)->Arg(0)->Arg(1)->Arg(5);
}  // namespace
