// The window hub: which windows show, the screen transition and what it blocks, and when the
// rate-us popup is offered.
#include "assets/GameUIScene.h"
#include "content/Progression.h"
#include "core/UIEvents.h"
#include "engine/Prefs.h"
#include "engine/UI.h"
#include "game/Blackboard.h"
#include "game/GameUI.h"
#include "tests/game/GameFixture.h"

namespace {

// Drives the game's window hub inside its own scene and reads the outcome from the windows, the
// transition animator and the UI's answer to which button lies at a point. The fixture registers
// the scene, then fetches the two singletons, then runs one frame, so each test starts from a
// freshly built hub under a closed cover. Tests call the hub's methods, let frames pass where an
// animation has to advance, and write stored preferences directly where a player's history
// matters.
class GameUITest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    GameUIScene::Register();
    hub = Blackboard::Instance();
    ui = GameUI::Instance();
    RunFrames(1);
  }
  // A null component counts as hidden, so a false result does not prove that the window exists.
  static bool Shown(const engine::Component* c) { return c && c->gameObject()->activeSelf(); }
  // Stores the two counters directly instead of playing runs; IsHappySituation reports them back
  // in its log lines.
  void Record(int sessions, int maxJumps) {
    engine::PlayerPrefs::SetInt("TotalSessions", sessions);
    engine::PlayerPrefs::SetInt("MaxJumps", maxJumps);
  }
  Blackboard* hub = nullptr;
  GameUI* ui = nullptr;
};

TEST_F(GameUITest, AtCreationNoWindowShowsAndTheScreenIsCovered) {
  EXPECT_FALSE(Shown(ui->startWindow.get()));
  EXPECT_FALSE(Shown(ui->playWindow.get()));
  EXPECT_FALSE(Shown(ui->gameoverWindow.get()));
  EXPECT_FALSE(Shown(ui->settingsWindow.get()));
  EXPECT_FALSE(Shown(ui->rateUsPopup.get()));
  EXPECT_TRUE(ui->IsTransitionCovering()) << "the game scene's first frames are covered";
  EXPECT_EQ(ui->animator->GetBool("playing"), false);
}

TEST_F(GameUITest, TheCoverTakesEveryPressUntilItHasGone) {
  // A button under the cover, filling the screen.
  engine::GameObject* canvasGo = engine::GameObject::Create("Menu");
  canvasGo->AddComponent<engine::Canvas>();
  canvasGo->AddComponent<engine::RectTransform>();
  engine::GameObject* buttonGo = engine::GameObject::Create("Button", canvasGo->transform());
  buttonGo->AddComponent<engine::RectTransform>()->Stretch();
  buttonGo->AddComponent<engine::Image>();
  auto* button = buttonGo->AddComponent<engine::Button>();
  // The button is stretched over the whole canvas, so the centre lies on it and only the cover can
  // hide it from ButtonAt.
  const engine::Vector2 centre = engine::UI::ScreenSize() * 0.5f;

  EXPECT_EQ(engine::UI::ButtonAt(centre), nullptr) << "covered at start";
  ui->TransitionGoOut();
  RunFrames(2);
  EXPECT_TRUE(ui->IsTransitionCovering());
  EXPECT_EQ(engine::UI::ButtonAt(centre), nullptr) << "still covered while the cover leaves";
  // The two frames already run belong to the same transition, so a full transition length from
  // here ends past it without an added margin.
  RunSeconds(GameUIScene::kTransitionSeconds);
  EXPECT_FALSE(ui->IsTransitionCovering());
  EXPECT_EQ(engine::UI::ButtonAt(centre), button);

  ui->TransitionGoIn();
  // Checked before a frame runs: waiting for the animator's next update would leave a gap in which
  // a press gets through.
  EXPECT_TRUE(ui->IsTransitionCovering()) << "covering from the call on";
  RunFrames(2);
  EXPECT_EQ(engine::UI::ButtonAt(centre), nullptr);
  RunSeconds(GameUIScene::kTransitionSeconds);
  EXPECT_TRUE(ui->transitionAnimator->IsInState("Covered"));
}

TEST_F(GameUITest, GoingInWhileTheTransitionObjectIsOffSwitchesItOnFirst) {
  ui->TransitionGoOut();
  RunSeconds(GameUIScene::kTransitionSeconds + 0.1);
  ui->transitionAnimator->gameObject()->SetActive(false);
  ui->TransitionGoIn();
  EXPECT_TRUE(ui->transitionAnimator->gameObject()->activeSelf());
  RunSeconds(GameUIScene::kTransitionSeconds + 0.1);
  EXPECT_TRUE(ui->transitionAnimator->IsInState("Covered"));
}

TEST_F(GameUITest, CoveringAgainWhileTheCoverLeavesTurnsItRound) {
  ui->TransitionGoOut();
  // Stops halfway, so the Out is still under way when In is asked for. The full length plus 0.1 s
  // afterwards would let a surviving Out finish and show.
  RunSeconds(GameUIScene::kTransitionSeconds * 0.5);
  ui->TransitionGoIn();
  RunSeconds(GameUIScene::kTransitionSeconds + 0.1);
  EXPECT_TRUE(ui->transitionAnimator->IsInState("Covered")) << "the late Out did not uncover the screen";
}

TEST_F(GameUITest, ShowingTheStartMenuRaisesHomeAndResetsTheJumpCounter) {
  int homes = 0;
  hub->events->AddListener("Menu.PressHome", NamedEvent::Listener(this, [&] { ++homes; }), true);
  // A score other than zero first, so the 0 below comes from a reset and not from the initial
  // state.
  ui->playWindow->score->SetScoreQuantity(17);
  ui->ShowStartMenu();
  EXPECT_TRUE(Shown(ui->startWindow.get()));
  EXPECT_EQ(homes, 1);
  EXPECT_EQ(ui->playWindow->score->ScoreQuantity(), 0);
  EXPECT_EQ(ui->playWindow->score->text->text, "0");
}

TEST_F(GameUITest, TheRateUsOfferNeedsARecordOfFiveAndThreeFinishedRuns) {
  const struct {
    int sessions, maxJumps;
    bool rated;
    bool happy, offered;
  } table[] = {
      {0, 0, false, false, false},  // a fresh player
      {3, 5, false, true, true},    // both thresholds exactly
      {3, 4, false, false, false},  // record one short
      {2, 5, false, false, false},  // one run short
      {9, 40, true, true, false},   // already answered: never again
  };
  // happy and offered part ways only in the last row: a player who has already answered still
  // counts as happy, but ShowStartMenu must not bring the popup up.
  for (const auto& row : table) {
    SCOPED_TRACE(testing::Message() << row.sessions << " runs, record " << row.maxJumps << ", rated " << row.rated);
    Record(row.sessions, row.maxJumps);
    engine::PlayerPrefs::SetInt("SHOWNRATEUS", row.rated ? 1 : 0);
    // The row {3, 5} leaves the popup showing; without this the rows after it would read as
    // offered.
    ui->rateUsPopup->gameObject()->SetActive(false);
    engine::PlayerPrefs::SetString("LAST_TIME_RATE_US", "1");  // the popup's own pause is long over
    // Emptied for each row because rows share values: "GameSession.TotalSessions 3" from {3, 5}
    // would otherwise satisfy the check for {3, 4}.
    log_->Clear();
    EXPECT_EQ(ui->IsHappySituation(), row.happy);
    EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, "------IsHappySituation-----"));
    EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, "GameSession.MaxJumps " + std::to_string(row.maxJumps)));
    EXPECT_TRUE(
        log_->Contains(engine::LogLevel::Error, "GameSession.TotalSessions " + std::to_string(row.sessions)));
    EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, "GameSession.RecentlyBrokenRecordJumps False"));
    ui->ShowStartMenu();
    EXPECT_EQ(Shown(ui->rateUsPopup.get()), row.offered);
  }
}

}  // namespace
