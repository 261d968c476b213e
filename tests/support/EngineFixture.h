// One fixture boots the real engine headless for every kind of test: simulated clock, scripted
// pointer, a fresh temporary data directory, the log captured line by line, seeded random draws.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Object.h"
#include "engine/Prefs.h"
#include "engine/Random.h"
#include "engine/Routine.h"
#include "engine/Scene.h"
#include "engine/Time.h"

namespace testing_support {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs frames of `dt` seconds on the simulated clock.
  void RunFrames(int n, double dt = kDt);
  // Runs whole frames until at least `seconds` of real time have passed.
  void RunSeconds(double seconds, double dt = kDt);
  // Loads a registered scene (single mode) and runs the frames the load takes.
  engine::Scene* BuildScene(const std::string& name, engine::LoadSceneMode mode = engine::LoadSceneMode::Single);
  // Pointer helpers: the change shows from the next frame.
  void Press() { engine::Input::ReportPointer(true, {0.f, 0.f}); }
  void Release() { engine::Input::ReportPointer(false, {0.f, 0.f}); }
  // A data directory of this test's own (created on first use).
  const std::filesystem::path& DataDir();
  // Replaces the memory store by one on disk in DataDir().
  engine::PrefsStore& UseDiskPrefs();

  static constexpr double kDt = 1.0 / 60.0;
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<engine::PrefsStore> prefs_;
  std::unique_ptr<engine::LogCapture> log_;
  std::filesystem::path dataDir_;
};

}  // namespace testing_support
