// The five game states' entry and exit work. Until the game state machine exists these run on its
// stand-in (game/GameFSMStandIn.h), which carries just the members the states use; the game state
// machine's own tests take them over when it lands.
#include "tests/game/GameFixture.h"

#if !__has_include("game/GameFSM.h")

#include "engine/Prefs.h"
#include "game/GameFSMStandIn.h"
#include "game/GameParameters.h"
#include "game/UIStandIns.h"

namespace {

class GameStatesTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    machine = Make<GameFSM>("GameFSM");
    machine->launchScript = &launch;
    machine->diePlayer = &die;
    machine->burnPlayer = &burn;
    machine->rewindFX = &rewindFX;
    machine->reTime = &reTime;
    tutorial = Make<standin::TutorialScript>("tutorial");
    machine->tutorialScript = tutorial;
    ui = GameUI::Instance();
  }
  GameFSM* machine = nullptr;
  GameUI* ui = nullptr;
  standin::Launch launch;
  standin::FeedbackPlayer die, burn, rewindFX;
  standin::ReTime reTime;
  standin::TutorialScript* tutorial = nullptr;
};

TEST_F(GameStatesTest, StartStateShowsAndHidesTheStartMenu) {
  machine->ChangeState(&machine->startState);
  EXPECT_TRUE(ui->startWindow->shown);
  EXPECT_EQ(ui->showStartMenuCalls, 1);
  machine->ChangeState(&machine->playState);
  EXPECT_FALSE(ui->startWindow->shown);
  EXPECT_EQ(ui->startWindow->hideCalls, 1);
}

TEST_F(GameStatesTest, PlayStateAppliesDifficultyShowsTheHudAndArmsDetection) {
  engine::PlayerPrefs::SetInt("TAB_EasyMode", 1);
  int changes = 0;
  GameParameters::OnChanged.Add(&changes, [&] { ++changes; });
  machine->ChangeState(&machine->playState);
  EXPECT_TRUE(GameParameters::easyModeActivated);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(ui->playShown);
  EXPECT_TRUE(launch.hitbox->detectHits);
  machine->ChangeState(&machine->gameoverState, HitCollider::HitContext::None);
  EXPECT_FALSE(ui->playShown);
}

TEST_F(GameStatesTest, AFailedJumpPlaysTheEffectsOfItsContext) {
  const struct {
    const char* what;
    HitCollider::HitContext context;
    int die, burn;
  } table[] = {
      {"the head hit the ground", HitCollider::HitContext::None, 1, 0},
      {"a burning hazard", HitCollider::HitContext::Burn, 0, 1},
      {"an unknown context", static_cast<HitCollider::HitContext>(7), 0, 0},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    die = {};
    burn = {};
    machine->stopPlayRuns = 0;
    ui->showGameOverCalls = 0;
    machine->ChangeState(&machine->playState);
    machine->ChangeState(&machine->gameoverState, row.context);
    EXPECT_EQ(die.playCalls, row.die);
    EXPECT_EQ(burn.playCalls, row.burn);
    EXPECT_EQ(machine->stopPlayRuns, 1);
    EXPECT_TRUE(ui->gameOverShown);
    EXPECT_EQ(ui->showGameOverCalls, 1);
    // A second failure while over changes nothing.
    machine->ChangeState(&machine->gameoverState, HitCollider::HitContext::Burn);
    EXPECT_EQ(machine->stopPlayRuns, 1);
  }
}

TEST_F(GameStatesTest, RewindHidesTheGameOverStartsTheRecorderAndRearmsOnPlay) {
  machine->ChangeState(&machine->playState);
  launch.hitbox->detectHits = false;  // detection disarms itself on the first failure
  machine->ChangeState(&machine->gameoverState, HitCollider::HitContext::None);
  machine->ChangeState(&machine->rewindState);
  EXPECT_FALSE(ui->gameOverShown);
  EXPECT_EQ(reTime.rewindCalls, 1);
  EXPECT_EQ(rewindFX.playCalls, 1);
  machine->ChangeState(&machine->playState);
  EXPECT_TRUE(launch.hitbox->detectHits);
  EXPECT_TRUE(ui->playShown);
  EXPECT_EQ(ui->showPlayCalls, 2);
}

TEST_F(GameStatesTest, LeavingTheTutorialStopsItsRoutineWhereItStands) {
  machine->ChangeState(&machine->tutorialState);
  EXPECT_TRUE(tutorial->isInit);
  RunSeconds(1.0);
  const int steps = tutorial->steps;
  EXPECT_GT(steps, 0);
  EXPECT_FALSE(launch.hitbox->detectHits) << "the tutorial arms nothing";
  machine->ChangeState(&machine->gameoverState, HitCollider::HitContext::None);
  EXPECT_FALSE(tutorial->isInit);
  RunSeconds(6.0);
  EXPECT_EQ(tutorial->steps, steps);
  EXPECT_FALSE(tutorial->completed);
}

TEST_F(GameStatesTest, DestroyingTheMachineLeavesTheWindowsAsTheyAre) {
  machine->ChangeState(&machine->playState);
  engine::Destroy(machine->gameObject());
  RunFrames(1);
  EXPECT_TRUE(ui->playShown) << "destruction is not an exit";
}

}  // namespace

#endif
