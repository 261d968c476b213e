// The blackboard hub: one-time initialisation, sessions, the soft tutorial, and the scene
// routines under the screen transition.
#include <string>

#include "content/Progression.h"
#include "engine/Prefs.h"
#include "engine/Scene.h"
#include "engine/UI.h"
#include "game/Blackboard.h"
#include "assets/GameUIScene.h"
#include "game/GameUI.h"
#include "tests/game/GameFixture.h"

namespace {

class Runner : public engine::Component {};

// Counts how often the "Game" builder ran. SetUp builds it once, so 1 means no reload yet and 2
// means one reload.
int g_gameBuilds = 0;

class BlackboardTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    g_gameBuilds = 0;
    // Registered after the base SetUp, which empties the scene registry.
    engine::SceneManager::Register("Game", [](engine::Scene&) {
      ++g_gameBuilds;
      engine::GameObject::Create("game root");
    });
    for (const char* content : {"beach_map", "city_map"})
      engine::SceneManager::Register(content, [](engine::Scene&) { engine::GameObject::Create("ground"); });
    GameUIScene::Register();
    ASSERT_NE(BuildScene("Game"), nullptr);
    hub = Blackboard::Instance();
    ui = GameUI::Instance();
    // Created in the scene that is active now, so it is destroyed when that scene is replaced.
    runner = Make<Runner>("runner");
  }
  std::string ActiveScene() const {
    auto* s = engine::SceneManager::GetActiveScene();
    return s ? s->name() : "";
  }
  bool Loaded(const std::string& name) const { return engine::SceneManager::GetSceneByName(name) != nullptr; }

  Blackboard* hub = nullptr;
  GameUI* ui = nullptr;
  Runner* runner = nullptr;
};

TEST_F(BlackboardTest, LoadSceneCoversWaitsLoadsActivatesAndUncovers) {
  runner->StartCoroutine(hub->LoadScene("beach_map", true, false));
  // The cover is checked before any frame has run: starting the coroutine carries it as far as its
  // first wait, and covering comes before that.
  EXPECT_TRUE(ui->IsTransitionCovering());
  // The checks at 0.9 and 1.1 seconds enclose the one-second wait; the extra frames let the load
  // finish and the scene become active.
  RunSeconds(0.9);
  EXPECT_FALSE(Loaded("beach_map")) << "nothing is loaded during the first second";
  RunSeconds(0.2);
  RunFrames(3);
  EXPECT_TRUE(Loaded("beach_map"));
  EXPECT_TRUE(Loaded("Game")) << "loaded next to the game scene";
  EXPECT_EQ(ActiveScene(), "beach_map") << "the second loaded scene becomes active";
  EXPECT_EQ(hub->loadedScene, "beach_map");
  EXPECT_TRUE(ui->IsTransitionCovering()) << "the cover is still leaving";
  RunSeconds(GameUIScene::kTransitionSeconds + 0.05);
  EXPECT_FALSE(ui->IsTransitionCovering());
}

TEST_F(BlackboardTest, LoadSceneWithUnloadFirstReplacesTheContentScene) {
  runner->StartCoroutine(hub->LoadScene("beach_map", true, false));
  RunSeconds(1.2);
  ASSERT_EQ(hub->loadedScene, "beach_map");
  // Unloading first adds a second wait. The old scene goes after one second and the new one comes
  // after two, which the checks at 0.9, 1.1, 1.8 and 2.1 seconds enclose.
  runner->StartCoroutine(hub->LoadScene("city_map", true, true));
  EXPECT_TRUE(ui->IsTransitionCovering());
  RunSeconds(0.9);
  EXPECT_TRUE(Loaded("beach_map"));
  RunSeconds(0.2);
  EXPECT_FALSE(Loaded("beach_map")) << "unloaded after the first second";
  EXPECT_FALSE(Loaded("city_map"));
  RunSeconds(0.7);
  EXPECT_FALSE(Loaded("city_map")) << "the second second is still waiting";
  RunSeconds(0.3);
  RunFrames(3);
  EXPECT_TRUE(Loaded("city_map"));
  EXPECT_EQ(hub->loadedScene, "city_map");
  EXPECT_EQ(ActiveScene(), "city_map");
  RunSeconds(GameUIScene::kTransitionSeconds + 0.05);
  EXPECT_FALSE(ui->IsTransitionCovering());
}

TEST_F(BlackboardTest, LoadSceneWithoutGoingOutLeavesTheScreenCovered) {
  runner->StartCoroutine(hub->LoadScene("beach_map", false, false));
  RunSeconds(1.5);
  EXPECT_EQ(hub->loadedScene, "beach_map");
  // Waits out a full transition, so a cover that was merely still leaving would be gone by now.
  RunSeconds(GameUIScene::kTransitionSeconds + 0.05);
  EXPECT_TRUE(ui->IsTransitionCovering());
}

TEST_F(BlackboardTest, LoadingAnUnknownSceneKeepsWaitingUnderTheTransition) {
  runner->StartCoroutine(hub->LoadScene("no_such_map", true, false));
  // Well past the one-second wait. The routine neither records the scene as loaded nor uncovers
  // the screen, so a wrong name shows as a lasting cover and a logged error.
  RunSeconds(3.0);
  EXPECT_TRUE(ui->IsTransitionCovering());
  EXPECT_EQ(hub->loadedScene, "");
  EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, "no_such_map"));
}

TEST_F(BlackboardTest, UnloadBeforeAnyLoadDoesNothing) {
  hub->UnloadCurrentScene();
  RunFrames(2);
  // With no content scene recorded, the game scene must not be unloaded in its place.
  EXPECT_TRUE(Loaded("Game"));
  EXPECT_FALSE(log_->Contains(engine::LogLevel::Error, ""));
}

TEST_F(BlackboardTest, ReloadAllReplacesEverySceneByAFreshGame) {
  runner->StartCoroutine(hub->LoadScene("beach_map", true, false));
  RunSeconds(1.2);
  hub->ResetSession();
  // Kept to compare after the reload: the session belongs to the persistent hub and must be the
  // same object.
  GameSession* session = hub->GetCurrentSession();
  // Run from an object that survives, so the routine sees the load through.
  Runner* keeper = Make<Runner>("keeper");
  engine::DontDestroyOnLoad(keeper->gameObject());
  keeper->StartCoroutine(hub->ReloadAll());
  EXPECT_TRUE(ui->IsTransitionCovering());
  RunSeconds(0.9);
  EXPECT_EQ(g_gameBuilds, 1);
  RunSeconds(0.2);
  RunFrames(3);
  EXPECT_EQ(g_gameBuilds, 2);
  EXPECT_FALSE(Loaded("beach_map"));
  // Both the content scene and the old game scene are gone; only the new one counts.
  EXPECT_EQ(engine::SceneManager::sceneCount(), 1);
  EXPECT_EQ(Blackboard::Instance(), hub) << "the hub is persistent";
  EXPECT_EQ(hub->GetCurrentSession(), session);
  RunSeconds(GameUIScene::kTransitionSeconds + 0.05);
  // Fetched again, because ui was taken from the game scene that has since been replaced.
  EXPECT_FALSE(GameUI::Instance()->IsTransitionCovering()) << "uncovered once the new game scene is in";
}

TEST_F(BlackboardTest, ReloadAllRunByTheReplacedSceneEndsWithIt) {
  // The runner lives in the scene being replaced, so the routine dies with it after the load and
  // never reaches its uncovering step.
  runner->StartCoroutine(hub->ReloadAll());
  RunSeconds(1.2);
  RunFrames(3);
  EXPECT_EQ(g_gameBuilds, 2);
  RunSeconds(GameUIScene::kTransitionSeconds + 0.05);
  EXPECT_TRUE(GameUI::Instance()->IsTransitionCovering()) << "the new scene's own start-up uncovers the screen";
}

TEST_F(BlackboardTest, InitRunsTheSaveGameSetUpOncePerProcess) {
  EXPECT_FALSE(hub->_isInitialized);
  hub->Init();
  EXPECT_TRUE(Progression::IsCharacterUnlocked("zelka"));
  EXPECT_TRUE(Progression::IsSceneUnlocked("beach_map"));
  EXPECT_TRUE(Progression::IsPogoUnlocked("pogo01"));
  // Removing one unlock makes a repeated set-up visible: if Init did its work again, the key would
  // come back.
  engine::PlayerPrefs::DeleteKey("CHAR_zelka");
  hub->Init();
  EXPECT_FALSE(Progression::IsCharacterUnlocked("zelka")) << "the second call does nothing";
}

TEST_F(BlackboardTest, SoftTutorialForTheFirstThreeRuns) {
  // Indexed by the number of finished runs: enabled at 0, 1 and 2, off from 3 on.
  const bool expected[] = {true, true, true, false, false};
  for (int runs = 0; runs < 5; ++runs) {
    GameSession::SetTotalSessions(runs);
    EXPECT_EQ(hub->IsSoftTutorialEnabled(), expected[runs]) << runs << " finished runs";
  }
}

TEST_F(BlackboardTest, ResetSessionStartsAnEmptySession) {
  EXPECT_EQ(hub->GetCurrentSession(), nullptr);
  hub->ResetSession();
  ASSERT_NE(hub->GetCurrentSession(), nullptr);
  // The new session is recognised by its count going from 4 back to 0, not by its address, which
  // could be reused.
  hub->GetCurrentSession()->currentJumps = 4;
  hub->ResetSession();
  EXPECT_EQ(hub->GetCurrentSession()->currentJumps, 0);
}

TEST_F(BlackboardTest, CaptureHidesTheUiAndNumbersTheFiles) {
  auto* canvas = engine::FindObjectOfType<engine::Canvas>();  // the window hub's
  ASSERT_NE(canvas, nullptr);
  runner->StartCoroutine(hub->Capture());
  EXPECT_FALSE(canvas->enabled()) << "the UI is off before the shot";
  // The UI stays hidden through the first frame, in which the counter is stored, and returns in
  // the second.
  RunFrames(1);
  EXPECT_FALSE(canvas->enabled());
  EXPECT_EQ(engine::PlayerPrefs::GetInt("screenshot", 0), 1);
  RunFrames(1);
  EXPECT_TRUE(canvas->enabled());
  runner->StartCoroutine(hub->Capture());
  RunFrames(3);
  // The stored counter is the next free number: the first shot is named 0.png and leaves 1 behind,
  // the second is 1.png and leaves 2.
  EXPECT_EQ(engine::PlayerPrefs::GetInt("screenshot", 0), 2);
  // Headless there is no window: the engine says so for each requested file.
  EXPECT_TRUE(log_->Contains("\"0.png\""));
  EXPECT_TRUE(log_->Contains("\"1.png\""));
  EXPECT_TRUE(canvas->enabled());
}

TEST_F(BlackboardTest, TheHubIsWiredToTheGameData) {
  EXPECT_NE(hub->events, nullptr);
  // Addresses are compared, so the hub has to point at the loaded catalogue itself and not at a
  // copy.
  EXPECT_EQ(hub->database, &GameData::Catalogue());
  ASSERT_TRUE(hub->assetsManager);
  EXPECT_EQ(hub->assetsManager->gameObject(), hub->gameObject());
  EXPECT_EQ(hub->assetsManager->characterAssets.size(), GameData::Catalogue().characterList.size());
  EXPECT_NE(hub->GetComponent<Persistent>(), nullptr);
}

}  // namespace
