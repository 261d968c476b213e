// A first start from a fresh data directory, played the way a player would through the UI:
// the splash, the terms screen and continue, the tutorial run completed by presses, a crash, the
// game-over window and retry, the start menu with the run's score, a rider browsed, unlocked with
// a video and chosen; then (after a few more runs have unlocked it) a place chosen and loaded
// under the transition. Run headless by the game tests and in a window by the render tests.
#pragma once

#include <string>

#include "app/Bot.h"
#include "assets/StartupScenes.h"
#include "engine/Prefs.h"
#include "engine/UI.h"
#include "game/GameUI.h"
#include "tests/game/GameSceneFixture.h"
#include "ui/StartMenuWindow.h"
#include "ui/TutorialScript.h"
#include "ui/TutorialUI.h"

class FirstStartFlow : public GameSceneTest {
 protected:
  static std::string TextAt(const std::string& path) {
    engine::GameObject* go = engine::UI::FindByPath(path);
    auto* t = go && go->activeInHierarchy() ? go->GetComponent<engine::Text>() : nullptr;
    return t ? t->text : "<not shown>";
  }
  bool Shows(const std::string& path) const {
    engine::GameObject* go = engine::UI::FindByPath(path);
    return go && go->activeInHierarchy();
  }
  // A click as a player makes it: on a control that is shown and not covered.
  bool PlayerClicks(const std::string& path, double wait = 5.0) {
    const bool reachable = RunUntil([&] {
      for (const auto& o : engine::UI::Shown())
        if (o.path == path) return o.clickable;
      return false;
    }, wait);
    return reachable && engine::UI::ClickPath(path);
  }
  std::string TutorialMessage() const {
    TutorialUI* ui = TutorialUI::HasInstance() ? TutorialUI::Instance() : nullptr;
    return ui && ui->messageObject && ui->messageObject->activeInHierarchy() ? ui->messageTxt->text : "";
  }

  // From the splash to the chosen rider.
  void PlayToAChosenRider() {
    UseDiskPrefs();
    BuildScene(GameContent::kSplash);

    // Terms, read and accepted.
    ASSERT_TRUE(PlayerClicks("TermsAndPolicy/Canvas/Continue"));
    EXPECT_EQ(engine::PlayerPrefs::GetInt("AcceptedTerms", 0), 1);

    // The tutorial run: tap the first message, press and hold through one flip, let go, press.
    ASSERT_TRUE(RunUntil([&] { return TutorialMessage() == TutorialScript::kMsgStart; }, 10.0));
    engine::Input::ReportKey("Return");  // Enter confirms the message
    ASSERT_TRUE(RunUntil([&] { return TutorialMessage() == TutorialScript::kMsgHold; }, 5.0));
    Press();
    ASSERT_TRUE(RunUntil([&] { return TutorialMessage() == TutorialScript::kMsgPerfect; }, 10.0));
    Release();
    RunFrames(3);
    Press();
    RunFrames(3);
    Release();
    EXPECT_EQ(engine::PlayerPrefs::GetInt("FTUE_PASS", 0), 1);

    // Holding on spins the jumper into a crash; the game-over window offers a rewind, then retry.
    Press();
    ASSERT_TRUE(RunUntil([&] { return Machine()->currentState == &Machine()->gameoverState; }, 20.0));
    Release();
    const int jumps = Session()->currentJumps;
    ads->available = true;  // a video is there (without one the house card would be offered)
    EXPECT_TRUE(PlayerClicks("GameUI/Canvas/GameOver/RewindPanel/Rewind", 3.0)) << "the rewind offer";
    RunFrames(3);
    ads->Close();  // the video was closed before its end: no rewind
    ASSERT_TRUE(PlayerClicks("GameUI/Canvas/GameOver/RetryPanel/Retry", 5.0));

    // The start menu of the reloaded game scene, with the run in the lifetime score.
    ASSERT_TRUE(RunUntil([&] { return Machine() && Machine()->currentState == &Machine()->startState; }, 10.0));
    const std::string total = "Your Total Score: " + std::to_string(GameSession::CalculateScore(jumps));
    EXPECT_EQ(TextAt("GameUI/Canvas/StartMenu/Root/Home/TotalScore/Text"), total);

    // A rider: browse to the next one, unlock it with a video, choose it.
    ASSERT_TRUE(PlayerClicks("GameUI/Canvas/StartMenu/Root/Tabs/Characters"));
    ASSERT_TRUE(PlayerClicks("GameUI/Canvas/StartMenu/Root/Characters/Next"));
    const std::string rider = StartMenuWindow::SelectedCharacter();
    EXPECT_NE(rider, Progression::defaultCharacter);
    EXPECT_EQ(TextAt("GameUI/Canvas/StartMenu/Root/Characters/Name"), "Sanic");
    ads->available = true;
    ads->rewardOnShow = true;
    ASSERT_TRUE(PlayerClicks("GameUI/Canvas/StartMenu/Root/Characters/Ad"));
    // The video's reward unlocks the rider and makes it the one chosen.
    EXPECT_TRUE(RunUntil([&] { return Progression::GetCurrentCharacter() == rider; }, 3.0));
    EXPECT_TRUE(Progression::IsCharacterUnlocked(rider));
    EXPECT_TRUE(RunUntil([&] { return Shows("GameUI/Canvas/StartMenu/Root/Characters/Selected"); }, 2.0));
  }

  // More runs by the autoplay bot, then the place they unlocked.
  void PlayToAChosenPlace() {
    // A few runs later a place is unlocked: choose it and it loads under the transition.
    ASSERT_TRUE(PlayerClicks("GameUI/Canvas/StartMenu/Root/Characters/Back"));
    auto* bot = boundle::InstallAutoplayBot(5);
    bot->print = false;
    bot->maxJumps = 15;  // five runs of at most 15 jumps reach the city's 60 without minutes of play
    ASSERT_TRUE(RunUntil([&] { return bot->finished(); }, 900.0));
    engine::Destroy(bot->gameObject());
    ASSERT_TRUE(RunUntil([&] { return Machine() && Machine()->currentState == &Machine()->startState; }, 15.0));
    ASSERT_GE(GameSession::TotalJumps(), 60) << "enough for the city";
    // After a few good runs the start menu may ask for a rating: the player answers later.
    RunFrames(2);
    if (Shows("GameUI/Canvas/RateUs/Question")) {
      ASSERT_TRUE(PlayerClicks("GameUI/Canvas/RateUs/Question/Card/Later"));
    }
    ASSERT_TRUE(PlayerClicks("GameUI/Canvas/StartMenu/Root/Tabs/Scenes"));
    ASSERT_TRUE(PlayerClicks("GameUI/Canvas/StartMenu/Root/Scenes/Next"));
    ASSERT_EQ(StartMenuWindow::SelectedScene(), "city_map");
    ASSERT_TRUE(PlayerClicks("GameUI/Canvas/StartMenu/Root/Scenes/Select"));
    EXPECT_TRUE(RunUntil([&] { return GameUI::Instance()->IsTransitionCovering(); }, 0.5)) << "covered for the change";
    ASSERT_TRUE(RunUntil([&] { return engine::SceneManager::GetSceneByName("city_map") != nullptr; }, 5.0));
    EXPECT_EQ(engine::SceneManager::GetSceneByName("beach_map"), nullptr);
    EXPECT_TRUE(RunUntil([&] { return !GameUI::Instance()->IsTransitionCovering(); }, 3.0));
    EXPECT_EQ(Progression::GetCurrentScene(), "city_map");
  }
};
