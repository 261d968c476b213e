// The headless engine fixture with the game's data loaded and the game's process-wide state
// (singleton caches, difficulty table, record flag, scene registry) back at its start values.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "content/DataFiles.h"
#include "core/Singleton.h"
#include "engine/Scene.h"
#include "game/GameParameters.h"
#include "game/GameSession.h"
#include "tests/support/EngineFixture.h"

class GameTest : public testing_support::EngineTest {
 protected:
  void SetUp() override {
    ResetSingletonsForNewEngine();
    EngineTest::SetUp();
    std::string error;
    ASSERT_TRUE(LoadGameData(GameData::DefaultDataDir(), &error)) << error;
    GameParameters::ResetToTable();
    GameParameters::OnChanged.Clear();
    GameSession::RecentlyBrokenRecordJumps = false;
    engine::SceneManager::ClearRegistry();
  }
  void TearDown() override {
    EngineTest::TearDown();
    engine::SceneManager::ClearRegistry();
    engine::Resources::Clear();
    ResetSingletonsForNewEngine();
  }
  // An active object with a component of type T, in the active scene.
  template <class T>
  T* Make(const std::string& name = "obj") {
    return engine::GameObject::Create(name)->AddComponent<T>();
  }
};
