// The real "Game" scene with its content scene, headless: the game's data, every scene builder
// and template registered, the stand-ins of later services back at their start values.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "assets/GameScene.h"
#include "assets/RegisterScenes.h"
#include "content/Progression.h"
#include "core/UIEvents.h"
#include "engine/Input.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "game/Blackboard.h"
#include "game/GameFSM.h"
#include "content/GooglePlayServices.h"
#include "content/SocialPlatform.h"
#include "services/AdMediation.h"
#include "services/AdsManager.h"
#include "services/FirebaseMetrics.h"
#include "tests/game/GameFixture.h"
#include "tests/support/FakeAdMediation.h"
#include "ui/RateUsPopup.h"
#include "ui/StartMenuWindow.h"
#include "tests/support/FakeRemoteConfig.h"
#include "tests/support/FakeSocialService.h"

class GameSceneTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    social = std::make_shared<FakeSocialService>();
    GooglePlayServices::UseService(social);
    ads = std::make_shared<testing_support::FakeAdMediation>();
    AdMediation::Install(ads);
    AdsManager::OnVideoCallback.Clear();
    analytics = std::make_shared<FakeAnalytics>();
    AnalyticsService::Install(analytics);
    StartMenuWindow::selectedCharacter.clear();
    StartMenuWindow::selectedScene.clear();
    StartMenuWindow::selectedPogo.clear();
    // The rate-us offer waits a minute between offers: on the simulated clock, so a test shows it
    // at the same moment however long the machine takes to run it.
    RateUsPopup::clock = [] {
      return kRateUsEpoch + int64_t(double(engine::Time::realtimeSinceStartup()) * 1e7);
    };
    RegisterGameContent();
  }
  void TearDown() override {
    RateUsPopup::clock = nullptr;
    engine::Input::Reset();
    AdMediation::Install(nullptr);
    GooglePlayServices::UseService(nullptr);
    AnalyticsService::Install(nullptr);
    GameTest::TearDown();
  }
  // 2026-01-01 00:00 UTC as a file-time count: where the simulated clock of the rate-us offer starts.
  static constexpr int64_t kRateUsEpoch = 134116992000000000LL;
  // Builds "Game" and runs until its machine has entered a state (the content scene loads first).
  GameFSM* StartGame(double timeout = 5.0) {
    BuildScene(GameScene::kName);
    RunUntil([&] { return Machine() && Machine()->currentState != nullptr; }, timeout);
    return Machine();
  }
  GameFSM* Machine() const { return engine::FindObjectOfType<GameFSM>(); }
  // Runs frames until the condition holds or `timeout` seconds have passed; true if it held.
  bool RunUntil(const std::function<bool()>& condition, double timeout) {
    int frames = int(timeout / kDt) + 1;
    for (int i = 0; i < frames; ++i) {
      if (condition()) return true;
      RunFrames(1);
    }
    return condition();
  }
  void Raise(const std::string& name) { Blackboard::Instance()->events->RaiseEventWithName(name); }
  std::shared_ptr<FakeSocialService> social;
  std::shared_ptr<FakeAnalytics> analytics;
  GameSession* Session() const { return Blackboard::Instance()->GetCurrentSession(); }

  // The ad mediation service the game talks to: nothing available until a test says so.
  std::shared_ptr<testing_support::FakeAdMediation> ads;
};
