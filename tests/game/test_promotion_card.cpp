// The house promotion card: what it shows for an app, its 30 s close countdown on real time, how
// closing ends it, and the game-over window offering it when a rewind found no video.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "assets/PromotionCard.h"
#include "engine/Audio.h"
#include "engine/Time.h"
#include "engine/UI.h"
#include "game/GameUI.h"
#include "services/GooglePlayStoreAd.h"
#include "tests/game/GameSceneFixture.h"
#include "ui/GameoverWindow.h"

namespace {

// Each test gets a fresh card under its own canvas, and closes counts the OnClose events since the
// test last set it to 0. The card is built hidden, so a test has to activate its object before
// showing an app.
class PromotionCardTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    engine::GameObject* canvas = engine::GameObject::Create("Canvas");
    canvas->AddComponent<engine::Canvas>();
    card = BuildPromotionCard(canvas->transform());
    card->OnClose.Add(this, [this] { ++closes; });
  }
  void TearDown() override {
    // The time scale is global to the engine, so the pause one test sets would otherwise carry
    // over into the next.
    engine::Time::SetTimeScale(1.f);
    GameTest::TearDown();
  }
  // Copies the first shipped app and changes only its score, so the other texts on the card can
  // still be compared with appsData[0].
  GooglePlayStoreAppData App(float score) {
    GooglePlayStoreAppData a = card->appsData.at(0);
    a.reviewScore = score;
    return a;
  }
  GooglePlayStoreAd* card = nullptr;
  int closes = 0;
};

TEST_F(PromotionCardTest, TheShippedAppsAreCheckedAndTheCardStartsHidden) {
  ASSERT_GE(card->appsData.size(), 2u);
  for (const auto& a : card->appsData) {
    EXPECT_FALSE(a.appName.empty());
    // rfind with start position 0 can match only at the beginning, which makes this a starts-with
    // check.
    EXPECT_EQ(a.appStoreUrl.rfind("https://", 0), 0u) << a.id << " has its store address from the settings";
    EXPECT_TRUE(std::filesystem::exists(GameData::DataDir() / a.videoUrl)) << a.videoUrl;
  }
  RunFrames(1);
  EXPECT_FALSE(card->gameObject()->activeSelf());
}

TEST_F(PromotionCardTest, TheRatingShowsWithADecimalCommaAndFillsTheStarBar) {
  // The pattern "0.0" rounds halves away from zero, as written in decimal: 4.25 (exact in binary)
  // and 4.35 (just below it in binary) both go up; printf alone would give 4,2 and 4,3.
  const std::vector<std::pair<float, const char*>> cases = {
      {4.5f, "4,5"},  {4.f, "4,0"},   {3.96f, "4,0"}, {0.f, "0,0"},   {5.f, "5,0"},   {4.74f, "4,7"},
      {4.25f, "4,3"}, {4.35f, "4,4"}, {4.45f, "4,5"}, {4.95f, "5,0"}, {1.15f, "1,2"}, {0.25f, "0,3"},
      {0.05f, "0,1"}, {0.04f, "0,0"}, {2.45f, "2,5"}, {4.94f, "4,9"}, {3.75f, "3,8"}};
  card->gameObject()->SetActive(true);
  for (auto [score, text] : cases) {
    card->PrintAppData(App(score));
    EXPECT_EQ(card->reviewScoreTxt->text, text) << score;
    // The bar fills from the raw score, not from the rounded text: 4.25 reads "4,3" but fills
    // 0.85.
    EXPECT_FLOAT_EQ(card->reviewScore->fillAmount, score / 5.f) << score;
  }
  card->PrintAppData(App(4.5f));
  EXPECT_FLOAT_EQ(card->reviewScore->fillAmount, 0.9f);
  EXPECT_EQ(card->reviewCount->text, "(" + std::to_string(card->appsData[0].reviewCount) + ")");
  EXPECT_EQ(card->appName->text, card->appsData[0].appName);
  EXPECT_EQ(card->appDescription->text, card->appsData[0].appDescription);
  // By now PrintAppData has run 18 times on this card, so listeners that piled up would show here
  // as 18 instead of 1.
  EXPECT_EQ(card->storeButton->onClick.listenerCount(), 1) << "each showing replaces the button's actions";
  EXPECT_EQ(card->closeButton->onClick.listenerCount(), 1);
}

TEST_F(PromotionCardTest, TheCloseButtonWaitsThirtySecondsOfRealTimeEvenWhileTheGameIsPaused) {
  // The second pass reuses the same card at a coarser frame step, so it also checks that a new
  // showing starts the countdown again and locks the button.
  for (double dt : {1.0 / 60.0, 1.0 / 20.0}) {
    closes = 0;
    engine::Time::SetTimeScale(0.f);
    card->gameObject()->SetActive(true);
    card->ShowRandomApp();
    RunFrames(1, dt);
    EXPECT_EQ(card->closeButtonCountDown->text, "30") << "the first frame shows 30";
    EXPECT_FALSE(card->closeButton->interactable);
    // The label rounds the remaining time up: about 29.5 s left still reads "30", and about 28.5 s
    // left reads "29".
    RunSeconds(0.5, dt);
    EXPECT_EQ(card->closeButtonCountDown->text, "30");
    RunSeconds(1.0, dt);
    EXPECT_EQ(card->closeButtonCountDown->text, "29");
    // The steps add up to 29.8 s plus one frame, which is 29.82 s at 60 frames a second and 29.85
    // s at 20, so both are still short of 30. The next 0.3 s takes both past it.
    RunSeconds(28.3, dt);
    EXPECT_FALSE(card->closeButton->interactable) << dt;
    EXPECT_FALSE(engine::UI::Click(card->closeButton->gameObject()));
    EXPECT_EQ(closes, 0);
    RunSeconds(0.3, dt);
    EXPECT_TRUE(card->closeButton->interactable) << dt;
    EXPECT_EQ(card->closeButtonCountDown->text, "");
    ASSERT_TRUE(engine::UI::Click(card->closeButton->gameObject()));
    EXPECT_EQ(closes, 1);
  }
}

TEST_F(PromotionCardTest, ClosingRestoresTheSoundHidesTheCardAndRaisesOnCloseOnce) {
  // The second showing proves that closing leaves the card fit to be opened again, with its sound
  // hold, preview and countdown all starting over.
  for (int showing = 1; showing <= 2; ++showing) {
    closes = 0;
    card->gameObject()->SetActive(true);
    card->ShowRandomApp();
    RunFrames(2);
    EXPECT_TRUE(engine::SoundManager::MasterHeld()) << "the game is quiet while the card is open";
    EXPECT_TRUE(card->videoAd->videoPlayer->isPlaying()) << "the preview plays";
    RunSeconds(30.2);
    // Emptied just before the click, so the OnCloseAd entry found below must come from this close
    // and not from the previous showing.
    log_->Clear();
    ASSERT_TRUE(engine::UI::Click(card->closeButton->gameObject()));
    RunFrames(2);
    EXPECT_EQ(closes, 1) << "showing " << showing;
    EXPECT_FALSE(engine::SoundManager::MasterHeld());
    // The hold and the player's own master switch are separate states; closing has to release the
    // first and leave the second on.
    EXPECT_TRUE(engine::SoundManager::Settings().MasterOn);
    EXPECT_FALSE(card->gameObject()->activeSelf());
    EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, "OnCloseAd"));
  }
}

TEST_F(PromotionCardTest, AMissingPreviewLeavesTheVideoAreaEmptyAndTheCardWorking) {
  GooglePlayStoreAppData a = App(4.5f);
  a.videoUrl = "video/not_there.ogv";
  card->gameObject()->SetActive(true);
  card->PrintAppData(a);
  RunSeconds(30.5);
  // Exactly one error over 30.5 s of frames: the failed load is reported once, not again on every
  // frame.
  EXPECT_EQ(log_->Count(engine::LogLevel::Error, "not_there.ogv"), 1);
  EXPECT_EQ(card->videoAd->videoPlayer->targetTexture->width(), 0);
  EXPECT_EQ(card->reviewScoreTxt->text, "4,5");
  ASSERT_TRUE(engine::UI::Click(card->closeButton->gameObject()));
  EXPECT_EQ(closes, 1);
}

class GameoverCardTest : public GameSceneTest {
 protected:
  // Plays a run to its crash, presses rewind and checks what follows. videoThere decides whether
  // the scripted ad service has a video, cardExpected whether the card should then be up. The two
  // tests below cover both outcomes.
  void RewindAndExpect(bool videoThere, bool cardExpected) {
    Progression::CompleteTutorial();
    GameFSM* fsm = StartGame();
    ASSERT_NE(fsm, nullptr);
    GameoverWindow* window = GameUI::Instance()->gameoverWindow.get();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->googlePlayStoreAd);
    // A run that ends on the jumper's head; the rewind offer comes 2 s into the game over.
    Raise("Menu.Start");
    ASSERT_TRUE(RunUntil([&] { return Session() && Session()->currentJumps > 0; }, 10.0)) << "no take-off";
    // The press is held until the crash, because holding keeps the jumper spinning and lets it
    // land badly.
    Press();
    ASSERT_TRUE(RunUntil([&] { return fsm->currentState == &fsm->gameoverState; }, 15.0)) << "no crash";
    Release();
    ASSERT_TRUE(RunUntil([&] { return window->enableRewindButton; }, 3.0));
    int rewinds = 0;
    Blackboard::Instance()->events->AddListener("Menu.Rewind", NamedEvent::Listener(this, [&] { ++rewinds; }), true);
    ads->available = videoThere;
    window->RewindButton();
    if (videoThere) {
      RunFrames(3);
      ASSERT_EQ(ads->shows.size(), 1u);
      // Closed without a reward being granted, so this counts as a video the player left early.
      ads->Close();
    }
    // A rewind waits up to 100 frames for a video, about 1.7 s at 60 frames a second, so 2.5 s is
    // enough for the card to appear, or to show that it stays away.
    RunSeconds(2.5);
    GooglePlayStoreAd* card = window->googlePlayStoreAd.get();
    EXPECT_EQ(card->gameObject()->activeInHierarchy(), cardExpected);
    if (!cardExpected) {
      EXPECT_EQ(rewinds, 0);
      return;
    }
    EXPECT_FALSE(card->appName->text.empty());
    // The card was already up before this wait, so 30 s more takes its countdown past the end. The
    // rewind must still wait for the click.
    RunSeconds(30.0);
    EXPECT_EQ(rewinds, 0);
    ASSERT_TRUE(engine::UI::Click(card->closeButton->gameObject()));
    RunFrames(2);
    EXPECT_EQ(rewinds, 1);
    EXPECT_EQ(fsm->currentState, &fsm->rewindState);
    EXPECT_FALSE(card->gameObject()->activeInHierarchy());
  }
};

TEST_F(GameoverCardTest, ARewindThatFindsNoVideoOffersTheCardAndClosingItRewinds) { RewindAndExpect(false, true); }

TEST_F(GameoverCardTest, AVideoClosedEarlyOffersNoCardAndNoRewind) { RewindAndExpect(true, false); }

}  // namespace
