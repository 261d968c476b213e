// The game drawn in a window: each content scene with its crowd (38 spectators) while the autoplay
// bot plays, on the simulated clock, at the game's window size. Reported per frame, averaged over
// the measured frames: triangles submitted by pass (shadow map, main view, UI), draw calls, the
// wall time of a frame (tick and present), of the renderer's submission, and of the shadow pass
// with the GL made to finish each pass (so a software driver's drawing is billed to the pass that
// caused it), and the shadow pass's share of the frame. GPU timer figures are given when the
// driver has a timer. The full_detail arm draws every mesh at its finest in both passes with
// nothing culled, for a side-by-side comparison of what the coarser meshes and culling save. With BOUNDLE_BENCH_SHOTS=DIR set, the
// 120th measured frame of each is also written as DIR/<scene>_<coarse|fine>.png: the game's seeded
// run on the simulated clock is the same in both, so the two pictures can be laid side by side.
// Needs a display: run under Xvfb, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/boundle_bench --benchmark_filter=Window
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "app/Bot.h"
#include "app/GameWiring.h"
#include "core/Singleton.h"
#include "engine/Audio.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Platform.h"
#include "engine/Prefs.h"
#include "engine/Random.h"
#include "engine/Renderer.h"
#include "engine/Window.h"
#include "game/GameFSM.h"

namespace {
using namespace engine;

constexpr double kDt = 1.0 / 60.0;
const char* const kScenes[] = {"beach_map", "city_map", "volcano_map"};

struct Totals {
  double shadowTris = 0, mainTris = 0, uiTris = 0, calls = 0, shadowCalls = 0;
  double shadowCpu = 0, submitCpu = 0, frameWall = 0, shadowGpu = 0, frameGpu = 0;
  long long frames = 0, gpuFrames = 0;
  void Add(const RenderStats& s, double wall) {
    shadowTris += s.shadowTriangles;
    mainTris += s.mainTriangles;
    uiTris += s.uiTriangles;
    calls += s.drawCalls + s.uiDrawCalls;
    shadowCalls += s.shadowDrawCalls;
    shadowCpu += s.shadowCpuSeconds;
    submitCpu += s.frameCpuSeconds;
    frameWall += wall;
    if (s.frameGpuSeconds > 0) {
      shadowGpu += s.shadowGpuSeconds;
      frameGpu += s.frameGpuSeconds;
      ++gpuFrames;
    }
    ++frames;
  }
};

void Frame(Engine& engine) {
  Window::PollEvents();
  engine.Tick(kDt);
  Window::Present();
}

void BM_WindowedPlay(benchmark::State& state) {
  const bool fullDetail = state.range(0) != 0;
  const std::string scene = kScenes[state.range(1)];
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("boundle-bench-window-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ResetSingletonsForNewEngine();
  Log::SetLevel(LogLevel::Warning);
  Random::Seed(7);
  boundle::GameWiring wiring;
  std::string error;
  if (!wiring.LoadData(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  Totals t;
  {
    PrefsStore prefs(dir);
    PlayerPrefs::Use(&prefs);
    PlayerPrefs::SetInt("AcceptedTerms", 1);
    PlayerPrefs::SetInt("FTUE_PASS", 1);
    PlayerPrefs::SetString("CUR_SCENE", scene);
    PlayerPrefs::SetInt("SCENE_" + scene, 1);
    Engine engine;
    WindowOptions wo;
    wo.vsync = false;
    wo.resizable = false;
    if (!Window::Open(540, 960, wo)) {
      PlayerPrefs::Use(nullptr);
      state.SkipWithError("no display: run under xvfb-run");
      return;
    }
    Audio::Init(true);
    wiring.takeScenePictures = false;
    wiring.Start(1000);
    if (boundle::AutoplayBot* bot = FindObjectOfType<boundle::AutoplayBot>()) bot->print = false;
    Renderer& renderer = Renderer::Instance();
    renderer.SetFinishPasses(true);
    renderer.SetFullDetail(fullDetail);
    // Into play: the bot starts a run from the menu.
    GameFSM* fsm = nullptr;
    for (int i = 0; i < int(12.0 / kDt); ++i) {
      Frame(engine);
      fsm = FindObjectOfType<GameFSM>();
      if (fsm && fsm->currentState == &fsm->playState && i > int(5.0 / kDt)) break;
    }
    if (!fsm || fsm->currentState != &fsm->playState) {
      state.SkipWithError("the bot did not reach play");
    } else {
      const char* shots = std::getenv("BOUNDLE_BENCH_SHOTS");
      long long frame = 0;
      for (auto _ : state) {
        if (shots && ++frame == 120) {
          // The picture costs a second drawing of the frame: this frame is left out of the figures.
          const std::string name = scene.substr(0, scene.find('_')) + (fullDetail ? "_fine.png" : "_coarse.png");
          ScreenCapture::CaptureScreenshot((std::filesystem::path(shots) / name).string());
          Frame(engine);
          continue;
        }
        const auto t0 = std::chrono::steady_clock::now();
        Frame(engine);
        t.Add(renderer.stats(), std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      }
    }
    renderer.SetFinishPasses(false);
    renderer.SetFullDetail(false);
    engine.Shutdown();
    Audio::Shutdown();
    Window::Close();
    PlayerPrefs::Use(nullptr);
  }
  ResetSingletonsForNewEngine();
  std::filesystem::remove_all(dir);
  if (t.frames == 0) return;
  const double n = double(t.frames);
  state.counters["tris_shadow"] = t.shadowTris / n;
  state.counters["tris_main"] = t.mainTris / n;
  state.counters["tris_ui"] = t.uiTris / n;
  state.counters["tris_total"] = (t.shadowTris + t.mainTris + t.uiTris) / n;
  state.counters["draw_calls"] = t.calls / n;
  state.counters["shadow_calls"] = t.shadowCalls / n;
  state.counters["frame_ms"] = t.frameWall / n * 1e3;
  state.counters["submit_ms"] = t.submitCpu / n * 1e3;
  state.counters["shadow_ms"] = t.shadowCpu / n * 1e3;
  state.counters["shadow_share"] = t.frameWall > 0 ? t.shadowCpu / t.frameWall : 0.0;
  if (t.gpuFrames > 0) {
    state.counters["gpu_frame_ms"] = t.frameGpu / double(t.gpuFrames) * 1e3;
    state.counters["gpu_shadow_ms"] = t.shadowGpu / double(t.gpuFrames) * 1e3;
  }
}
BENCHMARK(BM_WindowedPlay)
    ->ArgNames({"full_detail", "scene"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})  // the two arms of a scene run one after the other
    ->Iterations(240)
    ->Unit(benchmark::kMillisecond);

}  // namespace
