// The windows of a run in the real game scene: the play HUD's counter, combo rows and soft hint,
// the game-over window's messages, pause, countdown and retry, and the settings panel.
#include <cmath>
#include <functional>
#include <string>

#include "engine/Platform.h"
#include "engine/Prefs.h"
#include "engine/UI.h"
#include "game/GameUI.h"
#include "jumper/HitBox.h"
#include "jumper/Launch.h"
#include "tests/game/GameSceneFixture.h"
#include "ui/GameoverWindow.h"
#include "ui/PlayWindow.h"
#include "ui/RateUsPopup.h"
#include "ui/SettingsWindow.h"
#include "ui/TutorialScript.h"
#include "ui/TutorialUI.h"

namespace {

class RunWindowsTest : public GameSceneTest {
 protected:
  // Leaves the game in a fresh run. The tutorial is marked complete before the scene starts, the
  // state machine has to be waiting in its start state, and only then is "Menu.Start" raised and
  // given a frame to act.
  GameFSM* StartRun() {
    Progression::CompleteTutorial();
    GameFSM* fsm = StartGame();
    EXPECT_TRUE(fsm && fsm->currentState == &fsm->startState);
    Raise("Menu.Start");
    RunFrames(1);
    return fsm;
  }
  // The windows are looked up on each call and not kept, because several tests load the game scene
  // again and get new ones.
  GameUI* Hub() const { return GameUI::Instance(); }
  PlayWindow* Play() const { return Hub()->playWindow.get(); }
  GameoverWindow* Over() const { return Hub()->gameoverWindow.get(); }
  // An empty handle counts as not shown, and so does an object that is itself active under a
  // hidden parent.
  static bool Shown(const engine::Handle<engine::GameObject>& go) { return go && go->activeInHierarchy(); }
  static std::string TextAt(const std::string& path) {
    engine::GameObject* go = engine::UI::FindByPath(path);
    auto* t = go ? go->GetComponent<engine::Text>() : nullptr;
    return t ? t->text : "<none>";
  }
};

TEST_F(RunWindowsTest, EveryJumpCountsAndShowsTheComboRowOfItsPlaceInTheRow) {
  StartRun();
  // The rows take both ends of each combo band: 1 to 10, 11 to 20, 21 to 30, and 31 upwards. An
  // off-by-one in a limit fails at one of the pairs 10/11, 20/21 or 30/31.
  struct Row {
    int n;
    const char* label;
    float size;
    engine::Color color;
  } rows[] = {
      {1, "+100\n", 65.f, {1.f, 1.f, 1.f, 1.f}},
      {10, "+100\n", 65.f, {1.f, 1.f, 1.f, 1.f}},
      {11, "+150\nEXTRA COMBO", 65.f, {1.f, 1.f, 0.f, 1.f}},
      {20, "+150\nEXTRA COMBO", 65.f, {1.f, 1.f, 0.f, 1.f}},
      {21, "+200\nULTRA COMBO", 85.f, {1.f, 0.4f, 0.4f, 1.f}},
      {30, "+200\nULTRA COMBO", 85.f, {1.f, 0.4f, 0.4f, 1.f}},
      {31, "+300\nXTREME COMBO", 105.f, {0.85f, 0.4f, 0.85f, 1.f}},
      {45, "+300\nXTREME COMBO", 105.f, {0.85f, 0.4f, 0.85f, 1.f}},
  };
  // Carries over from row to row, so the jumps form one unbroken series: the second row adds 9
  // jumps to the first one's single jump.
  int done = 0;
  for (const Row& r : rows) {
    while (done < r.n) {
      Launch::OnPerformedJump.Invoke();
      ++done;
    }
    RunFrames(1);
    SCOPED_TRACE(r.n);
    EXPECT_EQ(TextAt("GameUI/Canvas/Play/Score"), std::to_string(r.n));
    EXPECT_EQ(TextAt("GameUI/Canvas/Play/Combo/Multiplier"), r.label);
    EXPECT_EQ(Play()->multiplier->fontSize, r.size);
    EXPECT_EQ(Play()->multiplier->color, r.color);
  }
  // The record follows at once; the counter stays through a reset of the window (a rewind) and
  // returns to 0 only with the start menu.
  EXPECT_EQ(TextAt("GameUI/Canvas/Play/BestScore"), "Best 45");
  // The combo label is cleared here while the score is kept, so the two must not be reset
  // together.
  Play()->Restart();
  EXPECT_EQ(TextAt("GameUI/Canvas/Play/Score"), "45");
  EXPECT_EQ(TextAt("GameUI/Canvas/Play/Combo/Multiplier"), "");
  Hub()->ShowStartMenu();
  EXPECT_EQ(TextAt("GameUI/Canvas/Play/Score"), "0");
}

TEST_F(RunWindowsTest, AJumpDuringAPopRestartsItFromTheBeginning) {
  StartRun();
  ScoreAnimation* pop = Play()->scoreAnimation.get();
  Launch::OnPerformedJump.Invoke();
  RunFrames(6);
  // Time is sampled while the pop is still running; the lower bound makes sure there is enough
  // progress for a restart to show.
  const float midway = pop->time;
  EXPECT_GT(midway, 0.2f);
  EXPECT_TRUE(pop->animate);
  Launch::OnPerformedJump.Invoke();  // the first step runs in the frame of the request
  // No frame runs between the jump and this check. A pop that merely carried on would still be at
  // midway or beyond, so falling below half of it proves the restart.
  EXPECT_LT(pop->time, midway * 0.5f);
  RunSeconds(1.0);
  EXPECT_FALSE(pop->animate);
  // The finished pop leaves the text at the curve's end value, not at whatever scale the last
  // frame happened to reach.
  EXPECT_FLOAT_EQ(pop->text->transform()->localScale().x, pop->animationCurve.Evaluate(1.f));
}

TEST_F(RunWindowsTest, TheSoftHintShowsInTheFirstThreeRunsWhileTheFingerIsOff) {
  for (int sessions : {2, 3}) {
    SCOPED_TRACE(sessions);
    engine::PlayerPrefs::SetInt("TotalSessions", sessions);
    StartRun();
    PlayWindow* w = Play();
    RunFrames(2);
    const bool hinted = sessions < 3;
    EXPECT_EQ(Shown(w->softTutorial), hinted);
    EXPECT_EQ(Shown(w->handOnScreen), hinted);
    // A press on the screen transition while it leaves is the cover's, not the game's.
    ASSERT_TRUE(RunUntil([] { return !engine::UI::AnyModalUp(); }, 2.0));
    Press();
    RunFrames(2);
    EXPECT_FALSE(Shown(w->softTutorial)) << "hidden while the finger is on the screen";
    Release();
    RunFrames(2);
    EXPECT_EQ(Shown(w->softTutorial), hinted) << "back when it is lifted";
    engine::SceneManager::LoadScene(GameScene::kName);
    RunFrames(2);
  }
}

// The message of a run by the share of the world its milestone beat.
TEST(GameoverMessages, TheShareBeatenPicksTheFirstRowItReaches) {
  // The limits 90, 70, 40 and 20 belong to the upper row, so 90 is "On top!" while 89.5 drops to
  // the next message. The number is printed without padding zeros: 90, but 95.5 and 19.99.
  struct Case {
    float p;
    const char* message;
  } cases[] = {
      {95.5f, "On top!\nYou've beaten 95.5% of the world"},
      {90.f, "On top!\nYou've beaten 90% of the world"},
      {89.5f, "You're a winner!\nNot even 89.5% of the world can touch you!"},
      {70.f, "You're a winner!\nNot even 70% of the world can touch you!"},
      {69.9f, "I can't believe it!\nAbove 69.9% of the world"},
      {40.f, "I can't believe it!\nAbove 40% of the world"},
      {20.f, "Impressive!\nYou've done better than 20% of the world!"},
      {19.99f, "You have outperformed 19.99% of the world.\nKeep trying!"},
      {3.f, "You have outperformed 3% of the world.\nKeep trying!"},
  };
  for (const Case& c : cases) EXPECT_EQ(GameoverWindow::MessageFor(c.p), c.message) << c.p;
}

TEST_F(RunWindowsTest, TheGameOverMessageComesFromTheRunsMilestone) {
  struct Case {
    // 74 and 75 lie on either side of a milestone, where the share goes from 84% to 90% and the
    // message changes with it. 120 stays in the same row as 75 with a higher share.
    int jumps;
    const char* message;
  } cases[] = {
      {0, "C'mon! You can do it!"},  // fewer jumps than the first milestone
      {1, "You have outperformed 3% of the world.\nKeep trying!"},
      {74, "You're a winner!\nNot even 84% of the world can touch you!"},
      {75, "On top!\nYou've beaten 90% of the world"},
      {120, "On top!\nYou've beaten 94.5% of the world"},
  };
  GameFSM* fsm = StartRun();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jumps);
    // The count is set directly, without performing jumps, and before the failure, since the
    // message is made from it at game over.
    Session()->currentJumps = c.jumps;
    // Returning to play first makes every case enter game over anew instead of failing while
    // already there.
    fsm->ChangeState(&fsm->playState);
    HitBox::OnFailedJump.Invoke(HitCollider::HitContext::None);
    RunFrames(1);
    EXPECT_EQ(TextAt("GameUI/Canvas/GameOver/MilestoneText"), c.message);
    EXPECT_EQ(TextAt("GameUI/Canvas/GameOver/Jumps"), std::to_string(c.jumps));
  }
}

// 2 s of pause, then the rewind offer with its ring running out over 3 s, then the retry offer:
// in real time, so a slowed game and another frame rate keep the same pace.
TEST_F(RunWindowsTest, TheCountdownRunsInRealTimeAtAnyTimeScaleAndFrameRate) {
  // The same checks run at normal speed, in slow motion, and in slow motion at half the frame
  // rate. A countdown on scaled time would take five times as long at 0.2 and miss every mark.
  struct Case {
    float timeScale;
    double dt;
  } cases[] = {{1.f, 1.0 / 60.0}, {0.2f, 1.0 / 60.0}, {0.2f, 1.0 / 30.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "time scale " << c.timeScale << ", dt " << c.dt);
    // A handle, because it turns empty when the reload destroys the state machine; that is how the
    // end of the retry is recognised below.
    engine::Handle<GameFSM> fsm(StartRun());
    HitBox::OnFailedJump.Invoke(HitCollider::HitContext::None);
    GameoverWindow* w = Over();
    engine::TimeScaleManager::Set(c.timeScale);
    // The argument is a span to run from now, not a point in time. The totals in the comments are
    // the sums of these spans.
    auto runTo = [&](double t) { RunSeconds(t, c.dt); };
    runTo(1.9);
    engine::TimeScaleManager::Set(c.timeScale);  // the death's own slow motion may have ended
    EXPECT_FALSE(Shown(w->rewindPanel)) << "no rewind can be asked for in the pause";
    // A click reports false when it reaches no usable button, so the offer is checked to be
    // unreachable as well as hidden.
    EXPECT_FALSE(engine::UI::ClickPath("GameUI/Canvas/GameOver/RewindPanel/Rewind"));
    runTo(0.2);  // 2.1 s
    EXPECT_TRUE(Shown(w->rewindPanel));
    EXPECT_FALSE(Shown(w->retryPanel));
    runTo(1.5);  // 3.6 s: half of the ring is gone
    // The ring starts at 2 s and lasts 3 s. At 3.6 s, 1.6 / 3 of it is gone and about 0.47 is
    // left, within the tolerance around one half.
    EXPECT_NEAR(w->timer->fillAmount, 0.5f, 0.05f);
    runTo(1.5);  // 5.1 s
    EXPECT_TRUE(Shown(w->retryPanel));
    EXPECT_EQ(w->timer->fillAmount, 0.f);
    // The retry offer is added to the rewind offer and does not replace it, even with the ring at
    // 0.
    EXPECT_TRUE(Shown(w->rewindPanel)) << "the rewind offer stays";
    EXPECT_TRUE(engine::UI::ClickPath("GameUI/Canvas/GameOver/RetryPanel/Retry"));
    EXPECT_FALSE(engine::UI::ClickPath("GameUI/Canvas/GameOver/RetryPanel/Retry")) << "one retry";
    engine::TimeScaleManager::Set(1.f);
    EXPECT_TRUE(RunUntil([&] { return !fsm; }, 3.0)) << "the retry reloads the game scene";
    // Gives the reloaded scene time to come up before the next case starts a run in it.
    RunFrames(2);
  }
}

TEST_F(RunWindowsTest, TheRewindButtonAsksForOneVideoPerGameOver) {
  GameFSM* fsm = StartRun();
  HitBox::OnFailedJump.Invoke(HitCollider::HitContext::None);
  RunSeconds(2.1);
  // A video closed without the reward: nothing happens, and the button stays used up.
  ads->available = true;
  EXPECT_TRUE(engine::UI::ClickPath("GameUI/Canvas/GameOver/RewindPanel/Rewind"));
  EXPECT_FALSE(engine::UI::ClickPath("GameUI/Canvas/GameOver/RewindPanel/Rewind"));
  // Calls the handler directly, past the button's own state. The window itself has to refuse a
  // second request, or the list of shows below would hold two entries.
  Over()->RewindButton();
  RunFrames(5);
  ads->Close();
  RunFrames(5);
  EXPECT_EQ(ads->shows, std::vector<std::string>{"retry"});
  // Closing the video without a reward must leave the game over in place, not start the rewind.
  EXPECT_EQ(fsm->currentState, &fsm->gameoverState);

  // The next game over offers it again; an earned reward rewinds, and "Menu.EndRewind" at the
  // continued run takes the rewind look away.
  fsm->ChangeState(&fsm->playState);
  HitBox::OnFailedJump.Invoke(HitCollider::HitContext::None);
  RunSeconds(2.1);
  ads->available = true;
  // From here the video grants its reward, which is what leads the state machine into the rewind.
  ads->rewardOnShow = true;
  EXPECT_TRUE(engine::UI::ClickPath("GameUI/Canvas/GameOver/RewindPanel/Rewind"));
  ASSERT_TRUE(RunUntil([&] { return fsm->currentState == &fsm->rewindState; }, 0.5));
  // The list runs across both game overs: one video from the first and one from this.
  EXPECT_EQ(ads->shows.size(), 2u);
  EXPECT_TRUE(Over()->rewindFX->activeSelf());
  // The effect is switched off by this message, not by the rewind state itself, so it is still on
  // just before.
  Raise("Menu.EndRewind");
  EXPECT_FALSE(Over()->rewindFX->activeSelf());
}

TEST_F(RunWindowsTest, TheFrameRateToggleSwitchesBetween60And30AndStoresIt) {
  Progression::CompleteTutorial();
  StartGame();
  EXPECT_EQ(engine::Application::targetFrameRate(), 60) << "a fresh install runs at 60";
  ASSERT_TRUE(RunUntil([&] { return !Hub()->IsTransitionCovering(); }, 2.0));
  Hub()->ShowSettings();
  RunFrames(1);
  const std::string toggle = "GameUI/Canvas/Settings/Card/Fps/Toggle";
  EXPECT_EQ(TextAt(toggle + "/Label"), "60");
  // The cap is the live frame rate, and the stored value is what the preferences hold. Going 30,
  // 60, 30 covers both directions and a repeat.
  struct Step {
    int cap, stored;
    const char* shown;
  } steps[] = {{30, 30, "30"}, {60, 60, "60"}, {30, 30, "30"}};
  for (const Step& s : steps) {
    ASSERT_TRUE(engine::UI::ClickPath(toggle));
    EXPECT_EQ(engine::Application::targetFrameRate(), s.cap);
    // The fallback of 0 matches no expected value, so a setting that was never written fails the
    // check.
    EXPECT_EQ(engine::PlayerPrefs::GetInt("fps", 0), s.stored);
    EXPECT_EQ(TextAt(toggle + "/Label"), s.shown);
  }
  // A cap the platform set below 60 shows as 30 and the next click sets 60.
  engine::Application::SetTargetFrameRate(24);
  // The cap was changed without going through the window, so the label has to be refreshed by
  // hand.
  Hub()->settingsWindow->Refresh();
  EXPECT_EQ(TextAt(toggle + "/Label"), "30");
  // The click goes by "is it 60 or not": 24 counts as the low setting, so the result is 60 and not
  // 30.
  ASSERT_TRUE(engine::UI::ClickPath(toggle));
  EXPECT_EQ(engine::Application::targetFrameRate(), 60);

  // The sound switches flip on each click; Esc closes the panel.
  ASSERT_TRUE(engine::UI::ClickPath("GameUI/Canvas/Settings/Card/Music/Toggle"));
  EXPECT_EQ(TextAt("GameUI/Canvas/Settings/Card/Music/Toggle/Label"), "OFF");
  ASSERT_TRUE(engine::UI::ClickPath("GameUI/Canvas/Settings/Card/Music/Toggle"));
  EXPECT_EQ(TextAt("GameUI/Canvas/Settings/Card/Music/Toggle/Label"), "ON");
  ASSERT_TRUE(engine::UI::ClickPath("GameUI/Canvas/Settings/Card/Sound/Toggle"));
  // This switch is checked in the sound settings themselves, which shows that the click reaches
  // past the label.
  EXPECT_FALSE(engine::SoundManager::Settings().SfxOn);
  engine::Input::ReportKey("Escape");
  RunFrames(2);
  EXPECT_FALSE(Hub()->settingsWindow->gameObject()->activeSelf());
  // The frame rate is set for the whole application, so it is put back for whatever runs next.
  engine::Application::SetTargetFrameRate(60);
}

TEST_F(RunWindowsTest, SettingsOpenOrCloseTheRateUsPopupWhateverItsSchedule) {
  Progression::CompleteTutorial();
  StartGame();
  Hub()->ShowSettings();
  RunFrames(1);
  RateUsPopup* popup = Hub()->rateUsPopup.get();
  // Pins the time at minute 1000. With the stored time at minute 5000 the popup is 4000 minutes
  // from being due, so only the button can have opened it.
  RateUsPopup::clock = [] { return int64_t(1000) * RateUsPopup::kTicksPerMinute; };
  engine::PlayerPrefs::SetString("LAST_TIME_RATE_US", std::to_string(int64_t(5000) * RateUsPopup::kTicksPerMinute));
  ASSERT_TRUE(engine::UI::ClickPath("GameUI/Canvas/Settings/Card/RateUs"));
  EXPECT_TRUE(popup->IsShown()) << "opened at once, though the schedule says later";
  EXPECT_TRUE(popup->rateUs->activeSelf());
  // The same toggle closes the popup because it is now shown.
  Hub()->settingsWindow->ToggleRateUs();
  EXPECT_FALSE(popup->IsShown());
  // One minute past the pinned 1000 is 1001. The earlier 5000 is overwritten, so closing brings
  // the next offer forward here.
  EXPECT_EQ(engine::PlayerPrefs::GetString("LAST_TIME_RATE_US"), std::to_string(int64_t(1001) * RateUsPopup::kTicksPerMinute))
      << "closing schedules the next offer a minute ahead";
  // The clock is a static of the class and would otherwise stay pinned for later tests.
  RateUsPopup::clock = nullptr;
}

TEST_F(RunWindowsTest, IOSOnlyControlsAreHiddenFromTheFirstFrameElsewhere) {
  engine::GameObject* settings = engine::GameObject::Create("Settings");
  // The parent stays inactive until the list is filled, so whatever the window does on activation
  // already finds the button in it.
  settings->SetActive(false);
  auto* w = settings->AddComponent<SettingsWindow>();
  engine::GameObject* only = engine::GameObject::Create("IOSOnly", settings->transform());
  w->iosOnlyBtns.push_back(only);
  settings->SetActive(true);
  // No frame is run after the activation, so the control must be hidden within SetActive() itself;
  // a later hide would let it flash up for a frame.
  EXPECT_FALSE(only->activeSelf());
}

}  // namespace

// A crash, a rewind and more jumps, played through the jumper itself: the counter on the HUD is
// the run's count on every frame it is shown, after the rewind too, at any frame rate; for a run
// from the start menu and for a first-time player's tutorial run (whose jumps the HUD never
// showed before the rewind brought it up).
TEST_F(RunWindowsTest, TheCounterGoesOnWithTheRunAfterARewindAtAnyFrameRate) {
  for (const bool tutorial : {false, true}) {
    for (const double dt : {1.0 / 30.0, 1.0 / 60.0, 1.0 / 144.0}) {
      SCOPED_TRACE(testing::Message() << (tutorial ? "tutorial run" : "run from the menu") << ", dt " << dt);
      engine::PlayerPrefs::DeleteAll();
      int framesChecked = 0;
      engine::Handle<GameFSM> fsm;
      // Runs frames of `dt` until `done` holds, checking the HUD on every frame it is shown.
      auto runChecking = [&](const std::function<bool()>& done, double timeout) {
        for (int i = 0; i < int(timeout / dt) + 1; ++i) {
          if (done()) return true;
          RunFrames(1, dt);
          if (!Play()->score->gameObject()->activeInHierarchy()) continue;
          ++framesChecked;
          EXPECT_EQ(TextAt("GameUI/Canvas/Play/Score"), std::to_string(Session()->currentJumps))
              << "at " << engine::Time::timeAsDouble() << " s, state " << fsm->currentState;
          if (HasFailure()) return false;
        }
        return done();
      };
      auto message = [&] {
        TutorialUI* ui = TutorialUI::HasInstance() ? TutorialUI::Instance() : nullptr;
        return ui && ui->messageObject && ui->messageObject->activeInHierarchy() ? ui->messageTxt->text : "";
      };
      if (tutorial) {
        fsm.Reset(StartGame());
        ASSERT_TRUE(fsm);
        // The lesson as a player takes it: the first message, hold through one flip, let go, press.
        ASSERT_TRUE(runChecking([&] { return message() == TutorialScript::kMsgStart; }, 10.0));
        engine::Input::ReportKey("Return");
        ASSERT_TRUE(runChecking([&] { return message() == TutorialScript::kMsgHold; }, 5.0));
        Press();
        ASSERT_TRUE(runChecking([&] { return message() == TutorialScript::kMsgPerfect; }, 10.0));
        Release();
        RunFrames(3, dt);
        Press();
        RunFrames(3, dt);
        Release();
        ASSERT_TRUE(Progression::IsTutorialCompleted());
        ASSERT_EQ(fsm->currentState, &fsm->tutorialState);
      } else {
        fsm.Reset(StartRun());
        ASSERT_TRUE(fsm);
      }
      Launch* launch = fsm->launchScript.get();
      launch->releaseSpinMin = launch->releaseSpinMax = 0.f;  // upright: it bounces until made to crash
      auto crash = [&](int jumpsFirst) {
        const int before = Session()->currentJumps;
        ASSERT_TRUE(runChecking([&] { return Session()->currentJumps >= before + jumpsFirst; }, 15.0)) << "no take-offs";
        Press();
        ASSERT_TRUE(runChecking([&] { return fsm->currentState == &fsm->gameoverState; }, 15.0)) << "no crash";
        Release();
      };
      crash(tutorial ? 1 : 3);
      const int atCrash = Session()->currentJumps;
      ASSERT_GE(atCrash, 1);
      RunSeconds(2.5, dt);
      ads->available = true;
      ads->rewardOnShow = true;
      ASSERT_TRUE(engine::UI::ClickPath("GameUI/Canvas/GameOver/RewindPanel/Rewind"));
      ASSERT_TRUE(runChecking([&] { return fsm->currentState == &fsm->playState; }, 10.0)) << "no end of the rewind";
      EXPECT_EQ(TextAt("GameUI/Canvas/Play/Score"), std::to_string(atCrash)) << "the run goes on from its count";
      ASSERT_TRUE(runChecking([&] { return Session()->currentJumps >= atCrash + 3; }, 15.0)) << "no jumps after the rewind";
      EXPECT_EQ(TextAt("GameUI/Canvas/Play/Score"), std::to_string(Session()->currentJumps));
      EXPECT_GT(framesChecked, 100);
      engine::SceneManager::LoadScene(GameScene::kName);
      RunFrames(2, dt);
      if (HasFailure()) return;
    }
  }
}
