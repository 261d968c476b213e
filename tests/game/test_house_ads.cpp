// The desktop's rewarded videos: our own clips, loaded after the set time at the set fill rate,
// played full screen with the game's sound held, rewarded at their end, closable after 5 s.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/Audio.h"
#include "engine/UI.h"
#include "engine/Video.h"
#include "services/AdsManager.h"
#include "services/AdsSettings.h"
#include "services/HouseAds.h"
#include "tests/game/GameFixture.h"

namespace {

namespace fs = std::filesystem;

// Runs the in-house provider of rewarded videos from loading to closing. A test adjusts its copy
// of the settings, builds the provider and asks for a video; listeners append each event's name to
// one list, so a single comparison checks both which events came and in what order. Simulated time
// then decides when a load ends, when the close button appears and when the clip is over. The last
// test goes through the ad manager instead and sees nothing but the final outcome.
class HouseAdsTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    settings = AdsSettings::Current();
  }
  // The provider goes before the base fixture is taken down, because its listeners write into this
  // fixture's lists.
  void TearDown() override {
    service.reset();
    GameTest::TearDown();
  }
  // A provider with these settings, initialised and listened to.
  HouseAdMediation& Provider() {
    // Tests change settings before they call this. A second call replaces the provider, but events
    // and impressions keep what they already hold.
    service = std::make_shared<HouseAdMediation>(settings);
    service->OnRewardedVideoAvailable.Add(this, [this] { events.push_back("available"); });
    service->OnRewardedVideoUnavailable.Add(this, [this] { events.push_back("unavailable"); });
    service->OnRewardedVideoOpened.Add(this, [this] { events.push_back("opened"); });
    service->OnRewardedVideoStarted.Add(this, [this] { events.push_back("started"); });
    service->OnRewardedVideoEnded.Add(this, [this] { events.push_back("ended"); });
    service->OnRewardedVideoClosed.Add(this, [this] { events.push_back("closed"); });
    service->OnRewardedVideoRewarded.Add(this, [this](std::string p) { events.push_back("rewarded " + p); });
    service->OnRewardedVideoShowFailed.Add(this, [this](int, std::string) { events.push_back("failed"); });
    service->OnImpressionSucceeded.Add(this, [this](ImpressionData d) { impressions.push_back(d); });
    // The listeners are attached first, so an event raised during Init would be recorded too.
    service->Init("key", {"rewardedvideo"});
    return *service;
  }
  // Loads and runs until a video is ready (or `seconds` pass).
  bool LoadReady(double seconds = 3.0) {
    service->LoadRewardedVideo();
    // Asks before each frame, so a video that is ready at once costs no time, and once more after
    // the loop for the last frame.
    for (double t = 0; t < seconds; t += kDt) {
      if (service->IsRewardedVideoAvailable()) return true;
      RunFrames(1);
    }
    return service->IsRewardedVideoAvailable();
  }
  // Null means that no overlay is up, so tests can also use this to ask whether a video is
  // showing.
  engine::VideoPlayer* Playing() {
    engine::GameObject* v = engine::UI::FindByPath("RewardedVideo/Video");
    return v ? v->GetComponent<engine::VideoPlayer>() : nullptr;
  }

  AdsSettings settings;
  std::shared_ptr<HouseAdMediation> service;
  std::vector<std::string> events;
  std::vector<ImpressionData> impressions;
};

TEST_F(HouseAdsTest, TheShippedSettingsNameClipsThatPlay) {
  ASSERT_FALSE(settings.clips.empty());
  for (const std::string& clip : settings.clips) {
    engine::VideoDecoder d;
    std::string why;
    ASSERT_TRUE(d.Open(GameData::DataDir() / clip, &why)) << clip << ": " << why;
    EXPECT_TRUE(d.hasAudio()) << clip;
    EXPECT_GE(d.width(), 240) << clip;
    const auto bytes = fs::file_size(GameData::DataDir() / clip);
    EXPECT_LT(bytes, 600u * 1024u) << clip;
  }
}

TEST_F(HouseAdsTest, AVideoIsReadyAfterTheLoadTimeAtAnyFrameRateAndNeverWithoutFill) {
  settings.loadSeconds = 2.f;
  for (double dt : {1.0 / 60.0, 1.0 / 15.0}) {
    Provider();
    EXPECT_FALSE(service->IsRewardedVideoAvailable());
    service->LoadRewardedVideo();
    // The checks at 1.9 s and 2.1 s enclose the load time of 2 s. With steps of 1/60 s and 1/15 s
    // alike, this holds only if the provider counts time and not frames.
    RunSeconds(1.9, dt);
    EXPECT_FALSE(service->IsRewardedVideoAvailable()) << dt;
    RunSeconds(0.2, dt);
    EXPECT_TRUE(service->IsRewardedVideoAvailable()) << dt;
  }
  settings.fillRate = 0.f;
  // The two providers above wrote to the same list; what is left afterwards must be the single
  // refusal from the one without fill.
  events.clear();
  Provider();
  EXPECT_FALSE(LoadReady(3.0));
  EXPECT_EQ(events, std::vector<std::string>{"unavailable"});
}

TEST_F(HouseAdsTest, AShownClipPlaysFullScreenWithTheGameSoundHeldAndRewardsAtItsEnd) {
  // One clip is fixed here because the waits below depend on its length.
  settings.clips = {"video/volcano_run.ogv"};
  settings.loadSeconds = 0.f;
  Provider();
  ASSERT_TRUE(LoadReady());
  // With the game clock at 0, the clip and the 5 s wait for the close button have to run on real
  // time.
  engine::Time::SetTimeScale(0.f);  // the game under the video may be paused
  service->ShowRewardedVideo("retry");
  EXPECT_EQ(events, (std::vector<std::string>{"available", "opened", "started"}));
  ASSERT_EQ(impressions.size(), 1u);
  ASSERT_TRUE(impressions[0].revenue.has_value());
  EXPECT_EQ(*impressions[0].revenue, 0.0);
  EXPECT_EQ(impressions[0].placement, "retry");
  EXPECT_FALSE(service->IsRewardedVideoAvailable()) << "the ready video is used up";
  EXPECT_TRUE(engine::SoundManager::MasterHeld());
  EXPECT_TRUE(engine::SoundManager::Settings().MasterOn) << "the player's own switch is left alone";
  ASSERT_NE(Playing(), nullptr);
  EXPECT_TRUE(Playing()->isPlaying());

  engine::GameObject* close = engine::UI::FindByPath("RewardedVideo/Close");
  ASSERT_NE(close, nullptr);
  RunSeconds(4.9);
  EXPECT_FALSE(close->activeSelf()) << "no close button for 5 s";
  RunSeconds(0.2);
  EXPECT_TRUE(close->activeSelf());
  // 4.9 + 0.2 + 2.5 = 7.6 s in all, just past the end of the clip.
  RunSeconds(2.5);  // the clip is 7 s long
  EXPECT_EQ(events, (std::vector<std::string>{"available", "opened", "started", "ended", "rewarded retry", "closed"}));
  EXPECT_FALSE(engine::SoundManager::MasterHeld());
  // The closed event has already been raised; the overlay itself is looked for one frame later.
  RunFrames(1);
  EXPECT_EQ(engine::UI::FindByPath("RewardedVideo"), nullptr) << "the overlay is gone";
  engine::Time::SetTimeScale(1.f);
}

TEST_F(HouseAdsTest, ClosingBeforeTheEndGivesNoReward) {
  settings.loadSeconds = 0.f;
  Provider();
  ASSERT_TRUE(LoadReady());
  service->ShowRewardedVideo("pogo");
  // Has to be more than 5 s, as the close button is switched off until then.
  RunSeconds(5.5);
  ASSERT_TRUE(engine::UI::ClickPath("RewardedVideo/Close"));
  EXPECT_EQ(events.back(), "closed");
  // rfind with position 0 looks only at the start of the text, so "rewarded" is found whatever
  // placement follows it.
  for (const auto& e : events) EXPECT_EQ(e.rfind("rewarded", 0), std::string::npos) << e;
  EXPECT_FALSE(engine::SoundManager::MasterHeld());
  RunSeconds(3.0);
  EXPECT_EQ(events.back(), "closed") << "nothing comes after the close";
}

TEST_F(HouseAdsTest, ADamagedClipIsOneLogLineAndNoVideo) {
  const fs::path bad = DataDir() / "damaged.ogv";
  {
    std::ifstream in(GameData::DataDir() / "video/beach_bounce.ogv", std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    // Keeps the first 2000 bytes, so the file starts like a real clip and then breaks off. The
    // unnamed stream closes at the end of this statement, so the data is on disk before the
    // provider looks for it.
    std::ofstream(bad, std::ios::binary) << bytes.substr(0, 2000);
  }
  settings.clips = {bad.string()};
  settings.loadSeconds = 0.f;
  Provider();
  EXPECT_FALSE(LoadReady(1.0));
  EXPECT_EQ(events, std::vector<std::string>{"unavailable"});
  // The count must be exactly 1: a whole second of frames has passed since the load, and a retry
  // in each would fill the log.
  EXPECT_EQ(log_->Count(engine::LogLevel::Error, "damaged.ogv"), 1);
  service->ShowRewardedVideo("retry");
  EXPECT_EQ(events.back(), "failed");
  EXPECT_EQ(engine::UI::FindByPath("RewardedVideo"), nullptr);
}

TEST_F(HouseAdsTest, ARequestThroughTheAdManagerEndsWithTheRewardAfterTheClip) {
  settings.loadSeconds = 0.5f;
  // Installed before the manager exists and taken out again at the end, since the installed
  // provider is shared by the whole program and would reach the next test.
  AdMediation::Install(std::make_shared<HouseAdMediation>(settings));
  std::vector<bool> outcomes;
  AdsManager::OnVideoCallback.Add(this, [&](bool ok) { outcomes.push_back(ok); });
  auto* ads = Make<AdsManager>("Ads");
  ads->RequestVideoAds("retry");
  // The request came before a video was ready. Three seconds cover the load of 0.5 s and leave the
  // clip running, so no outcome is known yet.
  RunSeconds(3.0);
  EXPECT_NE(Playing(), nullptr) << "the video loaded during the wait is shown";
  EXPECT_TRUE(outcomes.empty());
  RunSeconds(7.5);
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  // The listener holds a reference to the local outcomes, so it has to be removed before this
  // function returns.
  AdsManager::OnVideoCallback.Clear();
  AdMediation::Install(nullptr);
}

}  // namespace
