// A rewind asked for at a game over, with the desktop's own rewarded videos and promotion card in
// the real game scene: what covers the game over keeps every key and press off it, and a request
// lives and dies with the game over that made it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/UI.h"
#include "engine/Web.h"
#include "engine/Window.h"
#include "game/GameUI.h"
#include "jumper/HitBox.h"
#include "services/AdsSettings.h"
#include "services/GooglePlayStoreAd.h"
#include "services/HouseAds.h"
#include "tests/game/GameSceneFixture.h"
#include "ui/GameoverWindow.h"
#include "ui/Selectors.h"

namespace {

class RewardedVideoFlowTest : public GameSceneTest {
 protected:
  void SetUp() override {
    GameSceneTest::SetUp();
    settings = AdsSettings::Current();
    settings.clips = {"video/volcano_run.ogv"};
    engine::Web::SetOpener([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
  }
  void TearDown() override {
    engine::Web::SetOpener(nullptr);
    GameSceneTest::TearDown();
  }
  // The desktop's house videos with these settings instead of the scripted service.
  void UseHouseAds() { AdMediation::Install(std::make_shared<HouseAdMediation>(settings)); }

  // A run from the start menu that crashes at once; runs until the retry offer is up.
  GameFSM* GameOver(double dt = kDt) {
    Progression::CompleteTutorial();
    GameFSM* fsm = StartGame();
    EXPECT_TRUE(fsm && fsm->currentState == &fsm->startState);
    Raise("Menu.Start");
    RunFrames(1, dt);
    HitBox::OnFailedJump.Invoke(HitCollider::HitContext::None);
    RunSeconds(GameoverWindow::kPauseSeconds + GameoverWindow::kCountdownSeconds + 0.1, dt);
    EXPECT_TRUE(engine::UI::FindByPath(kRetry) && engine::UI::FindByPath(kRetry)->activeInHierarchy());
    return fsm;
  }
  static engine::Vector2 CentreOf(const char* path) {
    engine::GameObject* go = engine::UI::FindByPath(path);
    return go ? go->GetComponent<engine::RectTransform>()->ScreenRect().center() : engine::Vector2{0.f};
  }
  static bool VideoShown() {
    engine::GameObject* v = engine::UI::FindByPath("RewardedVideo");
    return v && v->activeInHierarchy() && !v->IsDestroyRequested();
  }
  static GooglePlayStoreAd* Card() { return GameUI::Instance()->gameoverWindow->googlePlayStoreAd.get(); }
  static bool CardShown() { return GameUI::HasInstance() && Card() && Card()->gameObject()->activeInHierarchy(); }
  // Every key that confirms, as a player's keyboard gives it, and a tap on RETRY.
  void KeysAndATapOnRetry() {
    for (const char* key : {"Return", "Space", "Keypad Enter"}) {
      engine::Window::HandleKey(key, true);
      RunFrames(1);
      engine::Window::HandleKey(key, false);
      RunFrames(2);
    }
    const engine::Vector2 retry = CentreOf(kRetry);
    engine::Input::ReportPointer(true, retry);
    RunFrames(1);
    engine::Input::ReportPointer(false, retry);
    RunFrames(2);
  }

  static constexpr const char* kRetry = "GameUI/Canvas/GameOver/RetryPanel/Retry";
  static constexpr const char* kRewind = "GameUI/Canvas/GameOver/RewindPanel/Rewind";
  AdsSettings settings;
  std::vector<std::string> opened;  // store pages the card's button opened
};

// The house video and the promotion card cover the game over: Enter, Space and a tap on the
// RETRY under them do nothing, so the run is not scored and the rewind the player waits for comes.
class CoveredGameOverTest : public RewardedVideoFlowTest {
 protected:
  void CoverAndPress(bool videoThere) {
    settings.loadSeconds = 0.f;
    settings.fillRate = videoThere ? 1.f : 0.f;
    UseHouseAds();
    GameFSM* fsm = GameOver();
    ASSERT_NE(fsm, nullptr);
    int retries = 0;
    Blackboard::Instance()->events->AddListener("Menu.Retry", NamedEvent::Listener(this, [&] { ++retries; }), true);
    const int sessions = GameSession::TotalSessions();
    ASSERT_TRUE(engine::UI::ClickPath(kRewind));
    ASSERT_TRUE(RunUntil([&] { return videoThere ? VideoShown() : CardShown(); }, 3.0));
    EXPECT_TRUE(engine::UI::AnyModalUp());

    KeysAndATapOnRetry();
    ASSERT_EQ(retries, 0);  // a retry reloads the scene: nothing of this run is left to look at
    EXPECT_EQ(fsm->currentState, &fsm->gameoverState);
    EXPECT_EQ(GameSession::TotalSessions(), sessions) << "the run was scored under the cover";

    // The cover ends as it should: the clip's end, or the card's close after its countdown.
    if (videoThere) {
      ASSERT_TRUE(RunUntil([&] { return fsm->currentState == &fsm->rewindState; }, 10.0));
    } else {
      RunSeconds(GooglePlayStoreAd::kCloseCountdownSeconds + 0.2);
      ASSERT_TRUE(engine::UI::Click(Card()->closeButton->gameObject()));
      RunFrames(2);
      EXPECT_EQ(fsm->currentState, &fsm->rewindState);
    }
    EXPECT_EQ(retries, 0);
  }
};

TEST_F(CoveredGameOverTest, UnderTheHouseVideo) { CoverAndPress(true); }
TEST_F(CoveredGameOverTest, UnderThePromotionCard) { CoverAndPress(false); }

// A request lives as long as its game over. Asking for the video at the last moment of the rewind
// offer and then pressing RETRY must not bring the video (nor the card) up over the start menu
// when it is ready a moment later.
class RequestEndsWithItsGameOverTest : public RewardedVideoFlowTest {
 protected:
  void RewindThenRetry(double dt) {
    UseHouseAds();  // the shipped settings: the first request starts the service, loads take 1 s
    GameFSM* fsm = GameOver(dt);
    ASSERT_NE(fsm, nullptr);
    ASSERT_TRUE(engine::UI::ClickPath(kRewind));
    RunFrames(1, dt);
    ASSERT_TRUE(engine::UI::ClickPath(kRetry));
    ExpectNothingOverTheMenu(dt);
    GameFSM* next = Machine();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->currentState, &next->startState);
    EXPECT_TRUE(log_->Contains("[ads] the \"retry\" request ended with the screen that made it"));
    // The service is not held back: a new game over's request shows its video.
    Raise("Menu.Start");
    RunFrames(1, dt);
    HitBox::OnFailedJump.Invoke(HitCollider::HitContext::None);
    RunSeconds(GameoverWindow::kPauseSeconds + 0.1, dt);
    ASSERT_TRUE(engine::UI::ClickPath(kRewind));
    EXPECT_TRUE(RunUntil([] { return VideoShown(); }, 1.0));
  }
  void ExpectNothingOverTheMenu(double dt) {
    bool covered = false;
    for (double t = 0.0; t < 6.0; t += dt) {
      RunFrames(1, dt);
      covered = covered || VideoShown() || CardShown();
    }
    EXPECT_FALSE(covered) << "a video or the card of a game over that is gone";
  }
};

TEST_F(RequestEndsWithItsGameOverTest, At60FramesASecond) { RewindThenRetry(1.0 / 60.0); }
TEST_F(RequestEndsWithItsGameOverTest, At30FramesASecond) { RewindThenRetry(1.0 / 30.0); }

// The other order, as the explorer found it: RETRY, then the rewind button in the next frame,
// while the window is still up during the reload. The retry ended the game over: no request.
TEST_F(RequestEndsWithItsGameOverTest, ARewindAfterRetryIsRefused) {
  UseHouseAds();
  ASSERT_NE(GameOver(), nullptr);
  ASSERT_TRUE(engine::UI::ClickPath(kRetry));
  RunFrames(1);
  EXPECT_FALSE(engine::UI::ClickPath(kRewind));
  ExpectNothingOverTheMenu(kDt);
}

// The shipped load time fits the 100 frames a rewind waits for a video, at both frame caps: the
// first rewind of a start (the request that starts the service) gets the video, not the card.
class FirstRewindTest : public RewardedVideoFlowTest {
 protected:
  void FirstRewind(double dt) {
    settings = AdsSettings::Current();
    UseHouseAds();
    GameFSM* fsm = GameOver(dt);
    ASSERT_NE(fsm, nullptr);
    ASSERT_TRUE(engine::UI::ClickPath(kRewind));
    bool card = false, video = false;
    for (double t = 0.0; t < 4.0 && !video; t += dt) {
      RunFrames(1, dt);
      card = card || CardShown();
      video = VideoShown();
    }
    EXPECT_TRUE(video);
    EXPECT_FALSE(card);
  }
};

TEST_F(FirstRewindTest, At60FramesASecond) { FirstRewind(1.0 / 60.0); }
TEST_F(FirstRewindTest, At30FramesASecond) { FirstRewind(1.0 / 30.0); }

// UNLOCK answers every press, from the first menu of a start on: the screen gets a video ready as
// it opens; a press before one is there says so, and a later press plays it and unlocks.
TEST_F(RewardedVideoFlowTest, UnlockAnswersEveryPressFromTheFirstMenuOfAStart) {
  settings = AdsSettings::Current();
  UseHouseAds();
  Progression::CompleteTutorial();
  GameFSM* fsm = StartGame();
  ASSERT_NE(fsm, nullptr);
  ASSERT_TRUE(RunUntil([] { return !engine::UI::AnyModalUp(); }, 3.0));
  const std::string riders = "GameUI/Canvas/StartMenu/Root/Characters/";
  ASSERT_TRUE(engine::UI::ClickPath("GameUI/Canvas/StartMenu/Root/Tabs/Characters"));
  RunFrames(2);
  ASSERT_TRUE(engine::UI::ClickPath(riders + "Next"));
  RunFrames(1);
  engine::GameObject* name = engine::UI::FindByPath(riders + "Name");
  ASSERT_NE(name, nullptr);
  ASSERT_EQ(name->GetComponent<engine::Text>()->text, "Sanic");

  // Too soon: no video yet, and the player is told.
  ASSERT_TRUE(engine::UI::ClickPath(riders + "Ad"));
  RunFrames(1);
  engine::GameObject* none = engine::UI::FindByPath(riders + "NoVideo");
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->activeInHierarchy());
  EXPECT_FALSE(VideoShown());
  RunSeconds(VideoUnlockSelector::kNoVideoSeconds + 0.1);
  EXPECT_FALSE(none->activeInHierarchy()) << "the words go again";

  // The video loaded meanwhile: the next press plays it, and its end unlocks the rider.
  ASSERT_TRUE(engine::UI::ClickPath(riders + "Ad"));
  ASSERT_TRUE(RunUntil([] { return VideoShown(); }, 0.5));
  EXPECT_FALSE(none->activeInHierarchy());
  ASSERT_TRUE(RunUntil([] { return Progression::IsCharacterUnlocked("sanic"); }, 10.0));
  EXPECT_EQ(Progression::GetCurrentCharacter(), "sanic");
}

}  // namespace
