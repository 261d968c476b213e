/*
 * Each test gets a fresh log capture, memory preferences and engine, built in that order and torn
 * down engine first. Tests then advance it by ticking fixed steps, and scene loads progress
 * through those same ticks.
 */
#include "tests/support/EngineFixture.h"

#include "engine/Effects.h"

#include <cstdlib>
#include <random>

namespace testing_support {

void EngineTest::SetUp() {
  engine::Log::SetLevel(engine::LogLevel::Debug);
  log_ = std::make_unique<engine::LogCapture>();
  prefs_ = std::make_unique<engine::PrefsStore>();
  engine::PlayerPrefs::Use(prefs_.get());
  engine::Random::Seed(12345);
  engine::Input::Reset();
  engine::Effects::Reset();  // a flash or shake left by the test before belongs to its engine
  engine_ = std::make_unique<engine::Engine>();
}

void EngineTest::TearDown() {
  engine_.reset();
  // Detached before the store is freed, so the global pointer doesn't outlive it.
  engine::PlayerPrefs::Use(nullptr);
  prefs_.reset();
  log_.reset();
  engine::Time::SetTimeScale(1.f);
  if (!dataDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
}

void EngineTest::RunFrames(int n, double dt) {
  for (int i = 0; i < n; ++i) engine_->Tick(dt);
}

void EngineTest::RunSeconds(double seconds, double dt) {
  // The small subtraction stops rounding noise just above a whole quotient from adding a frame;
  // 0.51 s at 1/60 gives 30.6, so 31 frames.
  int frames = int(std::ceil(seconds / dt - 1e-9));
  RunFrames(frames, dt);
}

engine::Scene* EngineTest::BuildScene(const std::string& name, engine::LoadSceneMode mode) {
  auto op = engine::SceneManager::LoadSceneAsync(name, mode);
  // Gives up after five frames without failing the test.
  for (int i = 0; i < 5 && !op->isDone(); ++i) RunFrames(1);
  return engine::SceneManager::GetSceneByName(name);
}

const std::filesystem::path& EngineTest::DataDir() {
  if (dataDir_.empty()) {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path() /
                ("boundle-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(base);
    dataDir_ = base;
  }
  return dataDir_;
}

engine::PrefsStore& EngineTest::UseDiskPrefs() {
  // Frees the previous store, so references to it, including one returned earlier, become invalid.
  prefs_ = std::make_unique<engine::PrefsStore>(DataDir());
  engine::PlayerPrefs::Use(prefs_.get());
  return *prefs_;
}

}  // namespace testing_support
