// The start-up flow from the splash (the terms screen or the game, by "AcceptedTerms"), the
// terms screen's continue, and the first-time tutorial run step by step.
#include <string>

#include "assets/ScenePictureStudio.h"
#include "assets/StartupScenes.h"
#include "engine/Platform.h"
#include "engine/Prefs.h"
#include "engine/UI.h"
#include "engine/Web.h"
#include "game/GameUI.h"
#include "game/TermsFSM.h"
#include "jumper/HitBox.h"
#include "jumper/Launch.h"
#include "tests/game/GameSceneFixture.h"
#include "ui/ScenePictures.h"
#include "ui/TutorialScript.h"
#include "ui/TutorialUI.h"

namespace {

// Runs the start-up and the first-time tutorial frame by frame and checks the state a player would
// meet. The start-up tests build the splash scene, step until the terms screen or the game is
// loaded, and treat a screen with neither cover nor content as a failure. The tutorial tests begin
// from a started game and alternate simulated presses and releases with waits for an exact
// message. Frames must run between an input and its check, because the game reacts only as frames
// advance. The time scale shows whether a message has frozen the game.
class StartupTest : public GameSceneTest {
 protected:
  bool Loaded(const char* name) const { return engine::SceneManager::GetSceneByName(name) != nullptr; }
  // What a player sees: true while a cover hides the whole screen or a content scene is loaded.
  bool SomethingToSee() const {
    if (engine::SceneManager::GetSceneByName("beach_map")) return true;
    for (engine::Canvas* c : engine::UISystem::canvases()) {
      // Only an active canvas with a sorting order of 100 or more can count as a cover: 99 is
      // skipped, 100 is searched.
      if (!c->isActiveAndEnabled() || c->sortingOrder < 100) continue;
      // An image counts when it sits directly under the canvas or has one of the two cover names,
      // and only at an effective alpha of at least 0.999. A cover halfway through its fade
      // therefore hides nothing.
      for (auto* img : c->gameObject()->GetComponentsInChildren<engine::Image>())
        if (img->transform()->parent() == c->transform() || img->gameObject()->name() == "Transition" ||
            img->gameObject()->name() == "Background")
          if (engine::UI::EffectiveAlpha(img->gameObject()) >= 0.999f) return true;
    }
    return false;
  }
};

TEST_F(StartupTest, OnlyAcceptedTermsOfOneGoStraightToTheGame) {
  struct Case {
    const char* stored;  // nullptr: the key is absent
    bool toGame;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"2", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "absent");
    // Every case is a fresh start of the app: no hub from the case before.
    if (Blackboard::HasInstance()) engine::Destroy(Blackboard::Instance()->gameObject());
    RunFrames(1);
    ResetSingletonsForNewEngine();
    // Clearing the prefs makes the nullptr case a truly absent key, and keeps one case's value out
    // of the next.
    engine::PlayerPrefs::DeleteAll();
    if (c.stored) engine::PlayerPrefs::SetInt("AcceptedTerms", std::stoi(c.stored));
    BuildScene(GameContent::kSplash);
    // Taken before the next scene loads. When the game follows, this pointer is only compared, not
    // dereferenced, as the game scene brings its own hub.
    GameUI* splashHub = GameUI::Instance();
    ASSERT_TRUE(RunUntil([&] { return Loaded("Game") || Loaded(StartupScenes::kTerms); }, 3.0));
    EXPECT_EQ(Loaded("Game"), c.toGame);
    EXPECT_EQ(Loaded(StartupScenes::kTerms), !c.toGame);
    EXPECT_TRUE(Loaded(GameContent::kSplash)) << "the splash stays loaded";
    EXPECT_EQ(Blackboard::Instance()->_isInitialized, c.toGame) << "the splash step sets up the hub only to play";
    if (c.toGame) {
      RunFrames(1);
      EXPECT_NE(GameUI::Instance(), splashHub) << "the game scene's hub takes over";
      EXPECT_TRUE(GameUI::Instance()->isInitialized);
    } else {
      EXPECT_TRUE(splashHub->isInitialized == false);
      EXPECT_TRUE(splashHub->IsTransitionCovering()) << "the terms screen shows over the splash's cover";
    }
  }
}

// The studio that takes the places' pictures loads every place without a jumper: the crowd looks
// at the studio's stand-in, and no spectator reports a missing player.
TEST_F(StartupTest, ThePictureStudioLoadsEveryPlaceWithoutAMissingPlayerError) {
  ScenePictures::SetDirectory(DataDir() / "scene_pictures");
  ASSERT_FALSE(ScenePictureStudio::Missing().empty());
  std::vector<std::string> seen;
  BuildScene(ScenePictureStudio::kScene);
  ASSERT_TRUE(RunUntil(
      [&] {
        for (const auto& [id, sprite] : ScenePictureStudio::Missing())
          if (Loaded(id.c_str()) && (seen.empty() || seen.back() != id)) seen.push_back(id);
        return !Loaded(ScenePictureStudio::kScene);
      },
      60.0));
  ScenePictures::SetDirectory("scene_pictures");
  EXPECT_EQ(seen.size(), ScenePictureStudio::Missing().size()) << "every place was loaded in turn";
  EXPECT_EQ(log_->Count(engine::LogLevel::Error, "Player has no \"Player\" TAG"), 0);
}

TEST_F(StartupTest, ContinueTwiceLoadsTheGameOnceAndNoFrameShowsAnEmptyWorld) {
  std::vector<std::string> opened;
  engine::Web::SetOpener([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  BuildScene(GameContent::kSplash);
  int frame = 0, emptyFrames = 0;
  // Only frames run through step count towards the frame limits and are checked for an empty
  // screen.
  auto step = [&] {
    RunFrames(1);
    ++frame;
    if (!SomethingToSee()) ++emptyFrames;
  };
  while (!Loaded(StartupScenes::kTerms) && frame < 300) step();
  ASSERT_TRUE(Loaded(StartupScenes::kTerms));
  RunFrames(30);
  EXPECT_TRUE(engine::UI::ClickPath("TermsAndPolicy/Canvas/Card/TermsLink"));
  EXPECT_TRUE(engine::UI::ClickPath("TermsAndPolicy/Canvas/Card/PrivacyLink"));
  EXPECT_EQ(opened, (std::vector<std::string>{StartupScenes::TermsUrl(), StartupScenes::PrivacyUrl()}));

  auto* terms = engine::FindObjectOfType<TermsFSM>();
  ASSERT_TRUE(engine::UI::ClickPath("TermsAndPolicy/Canvas/Continue"));
  EXPECT_FALSE(terms->continueButton->interactable);
  terms->Continue();  // a second press that got through: its routine ends at once
  // The answer is already stored here, before any further frame is run to load the game.
  EXPECT_EQ(engine::PlayerPrefs::GetInt("AcceptedTerms", 0), 1);
  int gameLoads = 0;
  bool wasLoaded = false;
  while (frame < 900 && !(Machine() && Machine()->currentState)) {
    step();
    const bool now = Loaded("Game");
    // Counts changes from not loaded to loaded: no, yes, yes gives 1, while no, yes, no, yes gives
    // 2.
    if (now && !wasLoaded) ++gameLoads;
    wasLoaded = now;
  }
  EXPECT_EQ(gameLoads, 1);
  EXPECT_FALSE(Loaded(GameContent::kSplash)) << "continue replaces everything by the game";
  EXPECT_FALSE(Loaded(StartupScenes::kTerms));
  while (frame < 1200 && GameUI::Instance()->IsTransitionCovering()) step();
  EXPECT_EQ(emptyFrames, 0);
  engine::Web::SetOpener(nullptr);
}

class TutorialTest : public GameSceneTest {
 protected:
  void SetUp() override {
    GameSceneTest::SetUp();
    fsm = StartGame();
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use fsm
    // without checking it.
    ASSERT_NE(fsm, nullptr);
  }
  TutorialUI* Overlay() const { return TutorialUI::Instance(); }
  // Gives an empty string when there is no overlay or its message object is hidden, so text left
  // over in a hidden box is not taken for a shown message.
  std::string Message() const {
    TutorialUI* ui = Overlay();
    return ui && ui->messageObject->activeInHierarchy() ? ui->messageTxt->text : "";
  }
  bool WaitMessage(const std::string& m, double seconds) {
    return RunUntil([&] { return Message() == m; }, seconds);
  }
  GameFSM* fsm = nullptr;
};

TEST_F(TutorialTest, ANewPlayerIsTaughtToFlipAndTheTutorialIsThenCompleted) {
  ASSERT_TRUE(RunUntil([&] { return fsm->currentState == &fsm->tutorialState; }, 3.0));
  EXPECT_FALSE(GameUI::Instance()->startWindow->gameObject()->activeSelf()) << "no start menu for a new player";
  // A tap on the message box before its wait begins is remembered.
  Overlay()->ClickMsg();
  ASSERT_TRUE(WaitMessage(TutorialScript::kMsgStart, 2.0));
  RunFrames(2);
  EXPECT_EQ(Message(), "") << "the early tap ended the wait";
  EXPECT_EQ(engine::Time::timeScale(), 1.f);

  ASSERT_TRUE(WaitMessage(TutorialScript::kMsgHold, 3.0));
  EXPECT_EQ(engine::Time::timeScale(), 0.f);
  Press();
  RunFrames(2);
  EXPECT_EQ(Message(), "");
  EXPECT_EQ(engine::Time::timeScale(), 1.f);
  EXPECT_TRUE(fsm->tutorialScript->waitingForGoodLanding);

  // Lifting the finger mid-flip freezes the game with the reminder; pressing again resumes.
  RunFrames(6);
  Release();
  RunFrames(2);
  EXPECT_EQ(Message(), TutorialScript::kMsgKeepHolding);
  EXPECT_EQ(engine::Time::timeScale(), 0.f);
  // Taken after the freeze has set in, so the ten frames that follow must leave the position
  // exactly equal.
  const engine::Vector3 frozen = fsm->player->position();
  RunFrames(10);
  EXPECT_EQ(fsm->player->position(), frozen) << "nothing moves while the finger is off";
  Press();
  RunFrames(2);
  EXPECT_EQ(Message(), "");
  EXPECT_EQ(engine::Time::timeScale(), 1.f);

  // Holding on turns the jumper through one full flip: then it stops turning and the game freezes.
  ASSERT_TRUE(WaitMessage(TutorialScript::kMsgPerfect, 6.0));
  EXPECT_EQ(engine::Time::timeScale(), 0.f);
  EXPECT_FALSE(fsm->launchScript->enabledControl);
  EXPECT_FLOAT_EQ(fsm->launchScript->playerRigidBody->angularDrag(), 100.f);
  // Showing the message is not enough: completion comes only with the new press below.
  EXPECT_FALSE(Progression::IsTutorialCompleted());
  // The finger is still down from the resume above, so it has to lift before a fresh press can be
  // made.
  Release();
  RunFrames(2);
  Press();
  RunFrames(2);
  EXPECT_EQ(Message(), "");
  EXPECT_EQ(engine::Time::timeScale(), 1.f);
  EXPECT_TRUE(Progression::IsTutorialCompleted());
  EXPECT_EQ(engine::PlayerPrefs::GetInt("FTUE_PASS", 0), 1);
  EXPECT_TRUE(fsm->launchScript->hitbox->detectHits) << "from here on the run ends at a crash";
  Release();
}

TEST_F(TutorialTest, AFlipThatTurnsLessThanSixtyDegreesAndComesBackNeverCountsAsOne) {
  ASSERT_TRUE(RunUntil([&] { return fsm->currentState == &fsm->tutorialState; }, 3.0));
  ASSERT_TRUE(WaitMessage(TutorialScript::kMsgStart, 2.0));
  Overlay()->ClickMsg();
  ASSERT_TRUE(WaitMessage(TutorialScript::kMsgHold, 4.0));
  // Tilt the jumper by 50 degrees and back while the game runs: step 6 is never left.
  Launch* l = fsm->launchScript.get();
  Press();
  RunFrames(2);
  // The tilt peaks at 50 degrees, under the 60 of the test's name, and returns to 0. A full turn
  // ends at the same angle, so the final angle alone cannot tell the two apart.
  for (float deg : {20.f, 50.f, 30.f, 0.f}) {
    // Body and transform get the same rotation, so whichever one is read in the next frame gives
    // the same tilt.
    l->playerRigidBody->SetRotation(engine::Euler({0.f, 0.f, deg}));
    l->transform()->SetRotation(engine::Euler({0.f, 0.f, deg}));
    RunFrames(1);
    EXPECT_NE(Message(), TutorialScript::kMsgPerfect);
  }
  EXPECT_FALSE(Progression::IsTutorialCompleted());
  Release();
}

}  // namespace
