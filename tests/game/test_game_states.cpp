// The five game states' entry and exit work, on the game state machine with a hit box, a time
// recorder, feedback players and the tutorial script attached, and no content scene.
#include "content/Progression.h"
#include "engine/Audio.h"
#include "engine/Feedback.h"
#include "engine/Prefs.h"
#include "game/GameFSM.h"
#include "ui/TutorialScript.h"
#include "game/GameParameters.h"
#include "assets/GameUIScene.h"
#include "game/GameUI.h"
#include "tests/game/GameFixture.h"

namespace {

// Exercises the states by calling ChangeState directly on a hand-wired machine that loads no
// content scene. SetUp attaches the parts the states act on, and the tests read the results from
// the window flags, the hit box's detectHits, the recorder and the counters fed by the feedback
// players. Values are often set to the opposite first, so that a state's entry work shows as a
// change. Delayed work, such as the game-over music, needs RunSeconds.
class GameStatesTest : public GameTest {
 protected:
  // Order matters: the tutorial is completed and the UI scene registered before the machine
  // exists, and its references are filled before the first frames run, since that is when it
  // starts and enters a state.
  void SetUp() override {
    GameTest::SetUp();
    Progression::CompleteTutorial();
    GameUIScene::Register();
    ui = GameUI::Instance();
    engine::GameObject* jumper = engine::GameObject::Create("jumper");
    launch = jumper->AddComponent<Launch>();
    hitbox = engine::GameObject::Create("hitbox", jumper->transform())->AddComponent<HitBox>();
    launch->hitbox.Reset(hitbox);
    reTime = jumper->AddComponent<ReTime>();
    tutorial = Make<TutorialScript>("tutorial");

    machine = Make<GameFSM>("GameFSM");
    machine->loadScene = false;
    machine->launchScript.Reset(launch);
    machine->reTime.Reset(reTime);
    machine->tutorialScript.Reset(tutorial);
    machine->diePlayer.Reset(Counter("die", dies));
    machine->burnPlayer.Reset(Counter("burn", burns));
    machine->rewindFX.Reset(Counter("rewind", rewinds));
    // The game-over music tells that StopPlay ran its course.
    machine->song.Reset(Make<engine::AudioSource>("song"));
    // The index is the meaning: clips[0] is the menu music and clips[1] the game-over music. Both
    // are 800 silent samples at 8000 Hz, a tenth of a second.
    for (const char* n : {"menu", "gameover"})
      machine->clips.push_back(std::make_shared<engine::AudioClip>(n, 8000, std::vector<int16_t>(800, 0)));
    RunFrames(2);  // the machine starts and, with the tutorial completed, enters the start state
  }
  // The action holds a reference to the counter, so the int must live as long as the player can be
  // played; the fixture's members do.
  engine::FeedbackPlayer* Counter(const char* name, int& count) {
    auto* p = Make<engine::FeedbackPlayer>(name);
    p->AddAction([&count] { ++count; }, name);
    return p;
  }
  // A null window counts as not shown, and the flag read is the object's own, whatever its
  // parents' state.
  static bool Shown(const engine::Component* window) { return window && window->gameObject()->activeSelf(); }
  GameFSM* machine = nullptr;
  GameUI* ui = nullptr;
  Launch* launch = nullptr;
  HitBox* hitbox = nullptr;
  ReTime* reTime = nullptr;
  TutorialScript* tutorial = nullptr;
  int dies = 0, burns = 0, rewinds = 0;
};

TEST_F(GameStatesTest, StartStateShowsAndHidesTheStartMenu) {
  ASSERT_EQ(machine->GetCurrentState(), &machine->startState);
  EXPECT_TRUE(Shown(ui->startWindow.get()));
  EXPECT_TRUE(ui->startWindow->startMenuWindow->activeSelf());
  machine->ChangeState(&machine->playState);
  EXPECT_FALSE(ui->startWindow->startMenuWindow->activeSelf());
}

TEST_F(GameStatesTest, PlayStateAppliesDifficultyShowsTheHudAndArmsDetection) {
  // Stored before the change, because entering the play state is what copies it into
  // GameParameters.
  engine::PlayerPrefs::SetInt("TAB_EasyMode", 1);
  hitbox->detectHits = false;
  machine->ChangeState(&machine->playState);
  EXPECT_TRUE(GameParameters::easyModeActivated);
  EXPECT_TRUE(GameParameters::isSet);
  EXPECT_TRUE(Shown(ui->playWindow.get()));
  EXPECT_TRUE(hitbox->detectHits);
  machine->ChangeState(&machine->gameoverState, HitCollider::HitContext::None);
  EXPECT_FALSE(Shown(ui->playWindow.get()));
}

// A key the menus set without saving reaches the disk when a run starts, not with the first save
// in play.
TEST_F(GameStatesTest, WhatTheMenusLeftUnsavedIsOnDiskWhenARunStarts) {
  engine::PrefsStore& store = UseDiskPrefs();
  engine::PlayerPrefs::SetString("MENU_LEFT_THIS", "unsaved");
  // The test makes no Save call itself: the state change is the one step between setting the key
  // and flushing.
  machine->ChangeState(&machine->playState);
  ASSERT_TRUE(store.Flush());
  engine::PrefsStore reread(DataDir());
  EXPECT_EQ(reread.GetString("MENU_LEFT_THIS", ""), "unsaved");
}

TEST_F(GameStatesTest, AFailedJumpPlaysTheEffectsOfItsContext) {
  const struct {
    const char* what;
    HitCollider::HitContext context;
    int dies, burns;
  } table[] = {
      {"the head hit the ground", HitCollider::HitContext::None, 1, 0},
      {"a burning hazard", HitCollider::HitContext::Burn, 0, 1},
      {"an unknown context", static_cast<HitCollider::HitContext>(7), 0, 0},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    // The counters and the clip are reset per row, as the row before left clips[1] playing.
    dies = burns = 0;
    machine->ChangeState(&machine->playState);
    machine->song->clip = machine->clips[0];
    machine->ChangeState(&machine->gameoverState, row.context);
    EXPECT_EQ(dies, row.dies);
    EXPECT_EQ(burns, row.burns);
    EXPECT_TRUE(Shown(ui->gameoverWindow.get()));
    // Burn is passed on purpose: if the state were entered again, burns would go from 0 to 1 in
    // the first row.
    machine->ChangeState(&machine->gameoverState, HitCollider::HitContext::Burn);
    EXPECT_EQ(burns, row.burns) << "a second failure while over changes nothing";
    // The clip is unchanged at 1.4 s and switched at 1.6 s, which brackets the 1.5 s delay. The
    // unknown context gets the music too, though it plays neither effect.
    RunSeconds(1.4);
    EXPECT_EQ(machine->song->clip, machine->clips[0]);
    RunSeconds(0.2);
    EXPECT_EQ(machine->song->clip, machine->clips[1]) << "StopPlay started with the game over";
  }
}

TEST_F(GameStatesTest, RewindHidesTheGameOverStartsTheRecorderAndPlayRearms) {
  machine->ChangeState(&machine->playState);
  hitbox->detectHits = false;  // detection disarms itself on the first failure
  machine->ChangeState(&machine->gameoverState, HitCollider::HitContext::None);
  machine->ChangeState(&machine->rewindState);
  EXPECT_FALSE(Shown(ui->gameoverWindow.get()));
  EXPECT_TRUE(reTime->isRewinding);
  EXPECT_EQ(rewinds, 1);
  // Play is entered here from the rewind, and must arm detection just as a first start does.
  machine->ChangeState(&machine->playState);
  EXPECT_TRUE(hitbox->detectHits) << "the continued run can fail and be rewound again";
  EXPECT_TRUE(Shown(ui->playWindow.get()));
}

TEST_F(GameStatesTest, LeavingTheTutorialStopsItsRoutineBeforeItCompletes) {
  // SetUp completed the tutorial, so its key is removed; otherwise the last check would fail
  // whatever the routine did.
  engine::PlayerPrefs::DeleteKey("FTUE_PASS");
  hitbox->detectHits = false;
  machine->ChangeState(&machine->tutorialState);
  EXPECT_FALSE(hitbox->detectHits) << "the tutorial arms nothing";
  RunSeconds(1.0);
  // Set by hand so that its clearing on exit can be observed.
  tutorial->isInit = true;
  machine->ChangeState(&machine->gameoverState, HitCollider::HitContext::None);
  EXPECT_FALSE(tutorial->isInit);
  // Gives a routine that was still running time to complete and mark the tutorial as passed.
  RunSeconds(6.0);
  EXPECT_FALSE(Progression::IsTutorialCompleted()) << "the stopped tutorial runs again next time";
}

}  // namespace
