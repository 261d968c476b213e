// Rewarded videos: how requests for a placement become outcomes, against a scripted ad service.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Prefs.h"
#include "engine/Time.h"
#include "services/AdMediation.h"
#include "services/AdsManager.h"
#include "services/IronsourceHandler.h"
#include "tests/game/GameFixture.h"
#include "tests/support/FakeAdMediation.h"

namespace {

// Drives AdsManager against a fake mediation service and checks the single true or false that a
// request for a rewarded video ends in. A test calls RequestVideoAds, runs frames, and lets the
// fake reward, close or fail the show; the result comes back through the static OnVideoCallback
// and is collected in outcomes. FramesUntilOutcome stops at the first entry it finds there, so a
// test that makes several requests has to clear outcomes before the next one.
class AdsTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    // Lowered to Debug so that low-level messages also reach the log, which some tests search.
    engine::Log::SetLevel(engine::LogLevel::Debug);
    service = std::make_shared<testing_support::FakeAdMediation>();
    AdMediation::Install(service);
    AdsManager::OnVideoCallback.Clear();
    // The callback list is static and the handler captures this fixture, so TearDown must clear it
    // before the fixture goes away.
    AdsManager::OnVideoCallback.Add(this, [this](bool ok) { outcomes.push_back(ok); });
    ads = Make<AdsManager>("Ads");
  }
  void TearDown() override {
    AdsManager::OnVideoCallback.Clear();
    AdMediation::Install(nullptr);
    // The fixed step is process-wide and the waiting test changes it; without this line the next
    // test could inherit a step of 0.01.
    engine::Time::SetFixedDeltaTime(0.02f);
    GameTest::TearDown();
  }
  // Frames run until the request has reported, at most `limit`; -1 if it never did.
  int FramesUntilOutcome(int limit, double dt = kDt) {
    // A frame runs before each look, so success is at least 1 and callers can test for a result
    // above 0.
    for (int i = 1; i <= limit; ++i) {
      RunFrames(1, dt);
      if (!outcomes.empty()) return i;
    }
    return -1;
  }

  std::shared_ptr<testing_support::FakeAdMediation> service;
  AdsManager* ads = nullptr;
  std::vector<bool> outcomes;
};

TEST_F(AdsTest, TheServiceIsInitialisedByTheFirstRequestWithMetaDataConsentAndAppKey) {
  service->available = true;
  // A video is available and frames pass, yet nothing is initialised: creating the manager is not
  // enough, it takes a request.
  RunFrames(3);
  EXPECT_FALSE(ads->HasRewardedVideoAvailable()) << "no video before the first request";
  EXPECT_TRUE(service->inits.empty());
  EXPECT_FALSE(ads->IsReady());

  ads->RequestVideoAds("pogo");
  ads->RequestVideoAds("pogo");
  ASSERT_EQ(service->inits.size(), 1u) << "initialised once";
  EXPECT_EQ(service->inits[0].first, "b0und1e7a") << "the app key comes from the settings";
  EXPECT_EQ(service->inits[0].second, std::vector<std::string>{"rewardedvideo"});
  EXPECT_EQ(service->validateCalls, 1);
  // The vectors are compared in order and with repeats, so the InMobi and Mintegral pairs must be
  // sent twice, at the end.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"is_child_directed", "false"},  {"AdMob_TFCD", "false"},         {"AdMob_TFUA", "false"},
      {"AdMob_MaxContentRating", "MAX_AD_CONTENT_RATING_T"},           {"Vungle_coppa", "false"},
      {"Pangle_COPPA", "0"},            {"Facebook_IS_CacheFlag", "IMAGE"}, {"WiredAds_coppa", "false"},
      {"InMobi_AgeRestricted", "true"}, {"Mintegral_COPPA", "true"},     {"InMobi_AgeRestricted", "true"},
      {"Mintegral_COPPA", "true"}};
  EXPECT_EQ(service->metaData, expected);
  EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, "ADSMANAGER INIT"));
  EXPECT_TRUE(ads->IsReady());
}

TEST_F(AdsTest, ConsentIsForwardedOnlyForAStoredOne) {
  // Here -1 means the key is absent. Every case expects exactly one consent call, and its flag is
  // true for a stored 1 alone: absent, 0 and 2 all send false.
  const std::vector<std::pair<int, bool>> cases = {{-1, false}, {0, false}, {1, true}, {2, false}};
  for (auto [stored, forwarded] : cases) {
    service->consents.clear();
    engine::PlayerPrefs::DeleteKey("UMPConsent");
    if (stored >= 0) engine::PlayerPrefs::SetInt("UMPConsent", stored);
    auto* fresh = Make<AdsManager>("Ads");
    fresh->Init();
    EXPECT_EQ(service->consents, std::vector<bool>{forwarded}) << "UMPConsent " << stored;
  }
}

TEST_F(AdsTest, AReadyVideoIsShownAtOnceAndItsRewardReportsTrue) {
  service->available = true;
  ads->RequestVideoAds("retry");
  RunFrames(2);
  EXPECT_EQ(service->shows, std::vector<std::string>{"retry"});
  EXPECT_TRUE(IronsourceHandler::Instance()->IsShowingVideo());
  RunFrames(30);
  EXPECT_TRUE(outcomes.empty()) << "nothing until the service reports how the video ended";
  // Counted after the show and before the reward, so the one extra load can only belong to the
  // reward.
  const int loadsBefore = service->loadCalls;
  service->Reward("retry");
  ASSERT_GT(FramesUntilOutcome(5), 0);
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  EXPECT_EQ(service->loadCalls, loadsBefore + 1) << "the next video is preloaded";
}

TEST_F(AdsTest, WithoutAReadyVideoTheRequestWaitsTwoSecondsOfPhysicsStepsInFrames) {
  struct Case {
    float fixedStep;
    double frameDt;
    int frames;
  };
  // The wait is counted in frames as two seconds divided by the fixed step: 2 / 0.02 = 100 and 2 /
  // 0.01 = 200. The frame length has no influence, so 100 frames last about 1.7 seconds at 60
  // frames a second but 5 seconds at 20.
  for (Case c : {Case{0.02f, 1.0 / 60.0, 100}, Case{0.02f, 1.0 / 20.0, 100}, Case{0.01f, 1.0 / 60.0, 200}}) {
    outcomes.clear();
    service->shows.clear();
    engine::Time::SetFixedDeltaTime(c.fixedStep);
    ads->RequestVideoAds("jumpers");
    int frames = FramesUntilOutcome(400, c.frameDt);
    EXPECT_NEAR(frames, c.frames, 3) << "step " << c.fixedStep << " frame " << c.frameDt;
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    EXPECT_TRUE(service->shows.empty());
  }
  EXPECT_TRUE(log_->Contains("[IronsourceHandler][ShowAdCoroutine] extra wait time ended"));
}

TEST_F(AdsTest, AVideoThatArrivesDuringTheWaitIsShownWhenTheWaitEnds) {
  ads->RequestVideoAds("sanic");
  // With a step of 0.02 the wait is 100 frames. The video arrives at frame 50, is still not shown
  // at frame 70, and has been shown by frame 110.
  RunFrames(50);
  service->MakeAvailable();
  RunFrames(20);
  EXPECT_TRUE(service->shows.empty()) << "the wait runs its full length";
  RunFrames(40);
  EXPECT_EQ(service->shows, std::vector<std::string>{"sanic"});
  service->Reward("sanic");
  ASSERT_GT(FramesUntilOutcome(5), 0);
  EXPECT_EQ(outcomes, std::vector<bool>{true});
}

TEST_F(AdsTest, TheSkipCounterGrantsExactlyThatManyRequests) {
  IronsourceHandler* handler = IronsourceHandler::Instance();
  handler->SkipVideoActive = true;
  handler->SkipVideoCounter = 2;
  service->available = true;
  service->rewardOnShow = true;
  // Requests 0 and 1 use up the counter and are granted without a show; request 2 goes to the
  // service, whose rewardOnShow makes it succeed too. The counter then rests at -1, not 0.
  for (int i = 0; i < 3; ++i) {
    outcomes.clear();
    ads->RequestVideoAds("retry");
    ASSERT_GT(FramesUntilOutcome(10), 0) << "request " << i;
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    EXPECT_EQ(service->shows.size(), i < 2 ? 0u : 1u) << "request " << i;
    service->available = true;
  }
  EXPECT_EQ(handler->SkipVideoCounter, -1);
}

TEST_F(AdsTest, ClosedOrFailedShowsReportFalseAndDoNotHoldBackTheNextRequest) {
  service->available = true;
  ads->RequestVideoAds("retry");
  RunFrames(2);
  ASSERT_EQ(service->shows.size(), 1u);
  service->Close();
  // Half of the late-reward wait has passed since the close, so the request must still be
  // undecided; only the frames after it bring the false.
  RunSeconds(IronsourceHandler::kLateRewardWait * 0.5);
  EXPECT_TRUE(outcomes.empty()) << "a reward sent just after the close still counts";
  ASSERT_GT(FramesUntilOutcome(60), 0);
  EXPECT_EQ(outcomes, std::vector<bool>{false});

  outcomes.clear();
  service->available = true;
  ads->RequestVideoAds("retry");
  RunFrames(2);
  // No frame runs between close and reward. The outcome must be a single true, with no false from
  // the close beside it.
  service->Close();
  service->Reward("retry");
  ASSERT_GT(FramesUntilOutcome(5), 0);
  EXPECT_EQ(outcomes, std::vector<bool>{true}) << "a reward right after the close";

  outcomes.clear();
  service->available = true;
  ads->RequestVideoAds("pogo");
  RunFrames(2);
  // A failed show has no late reward to wait for, so false is expected within five frames.
  service->FailShow();
  ASSERT_GT(FramesUntilOutcome(5), 0);
  EXPECT_EQ(outcomes, std::vector<bool>{false});
  EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, "test failure"));
}

}  // namespace
