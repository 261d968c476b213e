// Heap allocations of the whole game frame in steady play, counted on every thread of the
// process (the frame's, the prefs writer, network and audio threads): the real game as the app
// starts it (shipped data, a preferences store on disk with its writer thread, audio, desktop
// services, the start-up screens) played by the expert bot, which flips, lands and picks up
// items. A frame is the engine's tick (input, routines, UI hit testing, physics, audio) and the
// draw list the renderer builds for the screen; the windowed arm draws and presents the whole
// frame, the UI included (run it under a display:
// `xvfb-run -a -s "-screen 0 1280x1024x24" build/release/boundle_bench --benchmark_filter=Steady`).
// Frames count once the current run has 10 jumps; the frames of a game over, a retry and the
// first jumps of the next run are played but not counted. Nor are frames before the start-up's
// remote configuration answer has come back from its worker thread: the game runs its start menu
// meanwhile, but on the simulated clock the bot can be in play before a loaded machine has even
// scheduled that thread. Target: 0 allocations per frame.
// Under a window, allocations made inside the graphics driver and the window system's libraries
// are counted apart (driver_allocs_per_frame): allocs_per_frame is the game's own. The game's
// random draws start from the same seed whatever ran before in the process (BOUNDLE_BENCH_SEED
// picks another). ui_hit_walks: how often a canvas's hierarchy was walked again for hit testing
// in counted frames (a change of the UI's shape; 0 when presses read only the kept lists).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/Bot.h"
#include "app/GameWiring.h"
#include "bench/AllocCounter.h"
#include "core/Singleton.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Object.h"
#include "engine/Prefs.h"
#include "engine/Random.h"
#include "engine/Renderer.h"
#include "engine/UIInternal.h"
#include "engine/Window.h"
#include "game/Blackboard.h"
#include "game/GameFSM.h"
#include "game/GameSession.h"
#include "services/FireBaseController.h"

namespace {
using namespace engine;
using bench::AllocCounter;

constexpr double kDt = 1.0 / 60.0;
constexpr int kWarmJumps = 10;  // jumps of the current run before its frames count

struct SteadyGame {
  std::filesystem::path dir;
  std::unique_ptr<PrefsStore> prefs;
  boundle::GameWiring wiring;
  std::unique_ptr<Engine> engine;
  boundle::AutoplayBot* bot = nullptr;
  bool windowed = false;
  bool ready = false;
  std::string error;

  explicit SteadyGame(bool window) : windowed(window) {
    char pattern[] = "/tmp/boundle_bench_steady_XXXXXX";
    if (!mkdtemp(pattern)) {
      error = "no temporary folder";
      return;
    }
    dir = pattern;
    // The same game whatever ran before in the process: BOUNDLE_BENCH_SEED picks another.
    const char* seed = std::getenv("BOUNDLE_BENCH_SEED");
    Random::Seed(seed ? std::strtoull(seed, nullptr, 10) : 1u);
    ResetSingletonsForNewEngine();
    Log::Init(LogLevel::Warning, dir / "boundle.log");
    if (!wiring.LoadData(&error)) return;
    prefs = std::make_unique<PrefsStore>(dir);
    PlayerPrefs::Use(prefs.get());
    engine = std::make_unique<Engine>();
    int status = 0;
    if (!wiring.OpenPresentation(!window, &status)) {
      error = "no window (run under a display)";
      return;
    }
    wiring.takeScenePictures = false;
    wiring.Start(1000000, "expert");
    bot = FindObjectOfType<boundle::AutoplayBot>();
    if (!bot) {
      error = "no bot";
      return;
    }
    bot->print = false;
    bot->maxJumps = 1000000;
    ready = true;
  }
  ~SteadyGame() {
    if (engine) {
      engine->Shutdown();
      wiring.ClosePresentation();
      engine.reset();
    }
    PlayerPrefs::Use(nullptr);
    prefs.reset();
    ResetSingletonsForNewEngine();
    Log::Init(LogLevel::Warning);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }

  GameSession* Run() const {
    GameFSM* fsm = FindObjectOfType<GameFSM>();
    if (!fsm || fsm->currentState != &fsm->playState) return nullptr;
    Blackboard* bb = Blackboard::Instance();
    return bb ? bb->GetCurrentSession() : nullptr;
  }
  bool Steady() const {
    const GameSession* s = Run();
    if (!s || s->currentJumps < kWarmJumps) return false;
    const FireBaseController* remote = FindObjectOfType<FireBaseController>(true);
    return !remote || remote->Settled();
  }
  void Frame() {
    if (windowed) wiring.PumpEvents();
    engine->Tick(kDt);
    if (windowed) wiring.Present();
    else Renderer::Instance().BuildDrawList(540, 960);
  }
};

void SteadyFrames(benchmark::State& state, bool windowed) {
  SteadyGame game(windowed);
  if (!game.ready) {
    state.SkipWithError(game.error.c_str());
    return;
  }
  // Under a window, what the graphics driver and the window system allocate inside our GL and
  // swap calls is told apart from the game's own (Mesa's software renderer allocates on every
  // draw; a hardware driver differs).
  if (windowed)
    AllocCounter::CountDriverApart({"_dri.so", "libgallium", "libLLVM", "libGLX", "libGL.so", "libGLdispatch",
                                    "libEGL", "libX11", "libxcb", "libdrm", "libglapi"});
  std::size_t allocs = 0, other = 0, worst = 0, driver = 0;
  long long counted = 0, played = 0, flips = 0, jumps = 0, items = 0;
  std::uint64_t hitWalks = 0;  // walks of a canvas's hierarchy for hit testing in counted frames
  int runs = 0;
  const GameSession* lastRun = nullptr;
  int lastJumps = 0, lastItems = 0;
  bool wasHolding = false;
  for (auto _ : state) {
    // Plays on until one steady frame has been counted (at most 10 minutes of game time).
    for (int guard = 0; guard < 36000; ++guard) {
      const bool steady = game.Steady();
      const std::uint64_t walksBefore = uidetail::HitTargets::walks();
      if (steady) AllocCounter::Arm();
      game.Frame();
      ++played;
      if (steady) {
        const std::size_t n = AllocCounter::Disarm(false);
        if (game.Steady()) {
          AllocCounter::PrintTraces();
          const std::size_t fromDriver = AllocCounter::FromDriverLibraries();
          allocs += n - fromDriver;
          driver += fromDriver;
          other += AllocCounter::OtherThreads();
          worst = std::max(worst, n - fromDriver);
          hitWalks += uidetail::HitTargets::walks() - walksBefore;
          ++counted;
        }
      }
      if (const GameSession* s = game.Run()) {
        if (s != lastRun) {
          lastRun = s;
          lastJumps = s->currentJumps;
          lastItems = s->currentItems;
          ++runs;
        }
        jumps += s->currentJumps - lastJumps;
        items += s->currentItems - lastItems;
        lastJumps = s->currentJumps;
        lastItems = s->currentItems;
      }
      if (game.bot->holding() && !wasHolding) ++flips;
      wasHolding = game.bot->holding();
      if (steady) break;
    }
  }
  const double frames = double(std::max(1LL, counted));
  state.counters["allocs_per_frame"] = double(allocs) / frames;
  state.counters["worst_frame_allocs"] = double(worst);
  state.counters["other_thread_allocs"] = double(other);
  if (windowed) state.counters["driver_allocs_per_frame"] = double(driver) / frames;
  state.counters["counted_frames"] = double(counted);
  state.counters["played_frames"] = double(played);
  state.counters["presses"] = double(flips);
  state.counters["jumps"] = double(jumps);
  state.counters["items"] = double(items);
  state.counters["runs"] = double(runs);
  state.counters["ui_hit_walks"] = double(hitWalks);
}

void BM_SteadyFrameAllocationsHeadless(benchmark::State& state) { SteadyFrames(state, false); }
BENCHMARK(BM_SteadyFrameAllocationsHeadless)->Unit(benchmark::kMicrosecond)->Iterations(6000);

void BM_SteadyFrameAllocationsWindowed(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  SteadyFrames(state, true);
}
BENCHMARK(BM_SteadyFrameAllocationsWindowed)->Unit(benchmark::kMicrosecond)->Iterations(1200);

}  // namespace
