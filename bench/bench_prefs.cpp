// Preferences store: what Save() costs the frame (the hand-over to the writer thread) for a store
// the size of a well-played game's (300 keys of mixed types) and for one of 200,000 keys; what a
// durable save costs the writer on the real file system; and the reads the game does every frame.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/Log.h"
#include "engine/Prefs.h"

namespace fs = std::filesystem;

namespace {

fs::path MakeTempDir(const fs::path& parent) {
  std::string pattern = (parent / "boundle-bench-prefs-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void Fill(engine::PrefsStore& store) {
  for (int i = 0; i < 100; ++i) {
    store.SetInt("CHAR_character_" + std::to_string(i), i);
    store.SetFloat("tuning_value_" + std::to_string(i), 0.1f * static_cast<float>(i) + 1.0f / 3.0f);
    store.SetString("CACHED_achievement_" + std::to_string(i), "CgkI" + std::to_string(i * 7919) + "EAIQAQ");
  }
}

// The frame's side of a save: each iteration changes one key and calls Save(), which hands the
// change to the writer thread; the writer coalesces whatever piles up while it writes.
void FrameCostOfSave(benchmark::State& state, engine::PrefsStore& store) {
  int32_t n = 0;
  for (auto _ : state) {
    store.SetInt("TotalJumps", ++n);
    if (!store.Save()) {
      state.SkipWithError("save failed");
      break;
    }
  }
  store.Flush();
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(store.FilePath()));
}

void BM_PrefsSave300Keys(benchmark::State& state) {
  engine::Log::SetLevel(engine::LogLevel::Warning);
  const fs::path dir = MakeTempDir(fs::temp_directory_path());
  {
    engine::PrefsStore store(dir);
    Fill(store);
    if (store.Size() != 300 || !store.Save() || !store.Flush()) {
      state.SkipWithError("cannot set up the store");
      return;
    }
    FrameCostOfSave(state, store);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_PrefsSave300Keys)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PrefsSave200000Keys(benchmark::State& state) {
  engine::Log::SetLevel(engine::LogLevel::Warning);
  const fs::path dir = MakeTempDir(fs::temp_directory_path());
  {
    engine::PrefsStore store(dir);
    for (int i = 0; i < 200000; ++i) store.SetInt("CHAR_filler_" + std::to_string(i), i);
    if (!store.Save() || !store.Flush()) {
      state.SkipWithError("cannot set up the store");
      return;
    }
    FrameCostOfSave(state, store);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_PrefsSave200000Keys)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The writer's side: one durable commit of 300 keys (temporary file, fsync, backup link, rename,
// folder fsync), waited for with Flush().
void BM_PrefsDurableSave300Keys(benchmark::State& state) {
  engine::Log::SetLevel(engine::LogLevel::Warning);
  const fs::path dir = MakeTempDir(fs::temp_directory_path());
  {
    engine::PrefsStore store(dir);
    Fill(store);
    int32_t n = 0;
    for (auto _ : state) {
      store.SetInt("TotalJumps", ++n);
      if (!store.Save() || !store.Flush()) {
        state.SkipWithError("save failed");
        break;
      }
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_PrefsDurableSave300Keys)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of a save that is ours rather than the disk's.
void BM_PrefsSerialize300Keys(benchmark::State& state) {
  engine::PrefsStore store;
  Fill(store);
  for (auto _ : state) benchmark::DoNotOptimize(store.Serialize());
}
BENCHMARK(BM_PrefsSerialize300Keys)->Unit(benchmark::kMicrosecond);

void BM_PrefsGetInt(benchmark::State& state) {
  engine::PrefsStore store;
  Fill(store);
  const std::string key = "CHAR_character_42";
  for (auto _ : state) benchmark::DoNotOptimize(store.GetInt(key));
}
BENCHMARK(BM_PrefsGetInt);

}  // namespace
