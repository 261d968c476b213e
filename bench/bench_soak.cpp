// Soak: the autoplay bot plays 2,000 runs of the real game headless in one process (every run
// ends in a retry, which reloads the game scene, and saves the lifetime counters), with the
// resident memory sampled after every run. What a long session leaks shows as growth after the
// warm-up; the target is flat within 1 MB. Takes minutes: run it on its own,
//   boundle_bench --benchmark_filter=Soak
// against the Release build.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Bot.h"
#include "app/GameWiring.h"
#include "core/Singleton.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/Random.h"

namespace {

long ResidentKilobytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_SoakAutoplayRuns(benchmark::State& state) {
  const int runs = int(state.range(0));
  const int warmup = std::min(100, runs / 10);
  std::string pattern = (std::filesystem::temp_directory_path() / "boundle-soak-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path dir = pattern;
  for (auto _ : state) {
    engine::Log::SetLevel(engine::LogLevel::Warning);
    engine::Random::Seed(1);
    ResetSingletonsForNewEngine();
    engine::Input::Reset();
    std::vector<long> rss;
    rss.reserve(size_t(runs) + 1);
    {
      engine::PrefsStore prefs(dir);
      engine::PlayerPrefs::Use(&prefs);
      boundle::GameWiring wiring;
      std::string error;
      int status = 0;
      if (!wiring.LoadData(&error) || !wiring.OpenPresentation(true, &status)) {
        state.SkipWithError("the game did not start");
        break;
      }
      {
        engine::Engine engine;
        wiring.Start(runs);
        boundle::AutoplayBot* bot = engine::FindObjectOfType<boundle::AutoplayBot>();
        if (bot == nullptr) {
          state.SkipWithError("no bot");
          break;
        }
        bot->print = false;
        bot->onRunFinished = [&](const boundle::AutoplayBot::RunResult&) { rss.push_back(ResidentKilobytes()); };
        while (!wiring.Finished()) engine.Tick(1.0 / 60.0);
        engine.Shutdown();
      }
      wiring.ClosePresentation();
      prefs.Flush();
      engine::PlayerPrefs::Use(nullptr);
    }
    ResetSingletonsForNewEngine();
    if (rss.size() <= size_t(warmup)) {
      state.SkipWithError("too few runs finished");
      break;
    }
    const long base = rss[size_t(warmup)];
    long peak = base;
    for (size_t i = size_t(warmup); i < rss.size(); ++i) peak = std::max(peak, rss[i]);
    state.counters["runs"] = double(rss.size());
    state.counters["rss_first_run_kB"] = double(rss.front());
    state.counters["rss_after_warmup_kB"] = double(base);
    state.counters["rss_last_run_kB"] = double(rss.back());
    state.counters["growth_after_warmup_kB"] = double(rss.back() - base);
    state.counters["peak_growth_after_warmup_kB"] = double(peak - base);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_SoakAutoplayRuns)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
