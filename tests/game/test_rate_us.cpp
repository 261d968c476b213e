// The rate-us popup: its one-minute schedule in "LAST_TIME_RATE_US" (file-time units, on a clock
// the test sets), the answers, and the review flow through the review service.
#include <string>

#include "assets/GameUIScene.h"
#include "content/Progression.h"
#include "engine/Prefs.h"
#include "engine/UI.h"
#include "game/GameUI.h"
#include "services/InAppReview.h"
#include "tests/game/GameFixture.h"
#include "ui/RateUsPopup.h"

namespace {

// Counts the review steps; the request fails when told so.
struct ReviewLog {
  int requests = 0, launches = 0;
  bool failRequest = false;
};
// Stands in for the platform's review service. Each operation it returns is already finished, so
// the popup's own steps are all that takes frames.
class CountingReview : public review::ReviewManager {
 public:
  explicit CountingReview(ReviewLog* log) : log_(log) {}
  std::shared_ptr<review::RequestReviewOperation> RequestReviewFlow() override {
    // Counted before the outcome is chosen, so failed requests count too.
    ++log_->requests;
    auto op = std::make_shared<review::RequestReviewOperation>();
    if (log_->failRequest) op->Fail("offline");
    else op->Succeed();
    return op;
  }
  std::shared_ptr<review::LaunchReviewOperation> LaunchReviewFlow(const review::ReviewInfo&) override {
    ++log_->launches;
    auto op = std::make_shared<review::LaunchReviewOperation>();
    op->Succeed();
    return op;
  }

 private:
  // Not owned. The provider makes a new manager on each call, so the counts live in the fixture
  // and have to outlive every manager.
  ReviewLog* log_;
};

// Puts the popup on a clock and a review service held by the fixture. A test moves time by
// assigning now; no frame or real second changes it.
class RateUsTest : public GameTest {
 protected:
  // One second in steps of 100 ns.
  static constexpr int64_t kSecond = 10'000'000;
  // 2026-12-24 12:00:00 UTC as a file-time count.
  static constexpr int64_t kNoon = 134'425'872'000'000'000LL;
  // The scene is registered and both hooks are set before GameUI::Instance brings up the
  // interface, so the popup never sees the system clock or another review service.
  void SetUp() override {
    GameTest::SetUp();
    GameUIScene::Register();
    review::SetProvider([this] { return std::make_unique<CountingReview>(&reviews); });
    RateUsPopup::clock = [this] { return now; };
    ui = GameUI::Instance();
    popup = ui->rateUsPopup.get();
    RunFrames(1);
  }
  void TearDown() override {
    // Both hooks are static and capture this fixture, so they are cleared before it goes away.
    RateUsPopup::clock = nullptr;
    review::SetProvider(nullptr);
    GameTest::TearDown();
  }
  // Gives 0 when nothing is stored and throws on text that is not a number.
  int64_t Stored() const { return std::stoll(engine::PlayerPrefs::GetString("LAST_TIME_RATE_US", "0")); }
  int64_t now = kNoon;
  ReviewLog reviews;
  GameUI* ui = nullptr;
  RateUsPopup* popup = nullptr;
};

TEST_F(RateUsTest, TheFirstOfferOnlySchedulesAndAnOfferAMinuteLaterShows) {
  // Sessions and jumps are set so that the start menu gets as far as making the offer; the log
  // line below shows it was refused for time alone.
  engine::PlayerPrefs::SetInt("TotalSessions", 3);
  engine::PlayerPrefs::SetInt("MaxJumps", 5);
  ui->ShowStartMenu();
  EXPECT_FALSE(popup->IsShown());
  EXPECT_TRUE(log_->Contains("too soon to show again the rate us"));
  EXPECT_EQ(Stored(), kNoon + 60 * kSecond);
  now = kNoon + 60 * kSecond;  // not later than the scheduled moment: still too soon
  // A refused offer must not move the schedule: had this one pushed it to noon + 120 s, the offer
  // at 61 s would not show.
  ui->ShowStartMenu();
  EXPECT_FALSE(popup->IsShown());
  now = kNoon + 61 * kSecond;
  ui->ShowStartMenu();
  EXPECT_TRUE(popup->IsShown());
  EXPECT_TRUE(popup->rateUs->activeSelf());
  EXPECT_FALSE(popup->thanks->activeSelf());
}

TEST_F(RateUsTest, LaterPushesTheNextOfferAMinuteAhead) {
  // One second on each side of the minute.
  struct Case {
    int secondsAfter;
    bool shown;
  } cases[] = {{59, false}, {61, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondsAfter);
    now = kNoon;
    // Shows the popup whatever the schedule says, so both cases start from an open question.
    popup->ForceShow();
    ASSERT_TRUE(engine::UI::ClickPath("GameUI/Canvas/RateUs/Question/Card/Later"));
    EXPECT_FALSE(popup->IsShown());
    EXPECT_EQ(Stored(), kNoon + 60 * kSecond);
    now = kNoon + c.secondsAfter * kSecond;
    popup->Show();
    EXPECT_EQ(popup->IsShown(), c.shown);
    EXPECT_FALSE(Progression::HasRatedUs()) << "later is no answer";
  }
}

TEST_F(RateUsTest, AnswersAreStoredAndOnlyTopStarsStartTheReview) {
  struct Case {
    const char* control;
    bool thanked;
    int reviews;
  } cases[] = {
      {"Star5", true, 1},
      {"Star4", true, 1},
      {"Star3", true, 0},  // a low rating thanks without the review flow
      {"Star1", true, 0},
      {"No", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    // Every answer in the table is stored for good, so the mark is cleared before the next case.
    engine::PlayerPrefs::SetInt("SHOWNRATEUS", 0);
    reviews = {};
    popup->ForceShow();
    ASSERT_TRUE(engine::UI::ClickPath(std::string("GameUI/Canvas/RateUs/Question/Card/") + c.control));
    // The review goes through its request and launch over several frames.
    RunFrames(4);
    EXPECT_TRUE(Progression::HasRatedUs());
    // After a star the popup stays open with the thanks page; after "No" it closes at once.
    EXPECT_EQ(popup->IsShown(), c.thanked);
    if (c.thanked) {
      EXPECT_TRUE(popup->thanks->activeSelf());
      EXPECT_FALSE(popup->rateUs->activeSelf());
    }
    EXPECT_EQ(reviews.requests, c.reviews);
    EXPECT_EQ(reviews.launches, c.reviews);
    EXPECT_FALSE(popup->ongoingReview) << "the review's end clears it";
    popup->HideAll();
  }
  // Answered: the hub never offers it again, the settings still can.
  engine::PlayerPrefs::SetInt("TotalSessions", 9);
  engine::PlayerPrefs::SetInt("MaxJumps", 40);
  // An hour on, with more sessions and jumps than the first offer needed, only the stored answer
  // can hold the popup back.
  now += 3600 * kSecond;
  ui->ShowStartMenu();
  EXPECT_FALSE(popup->IsShown());
  ui->settingsWindow->rateUsPopup = popup;
  ui->settingsWindow->ToggleRateUs();
  EXPECT_TRUE(popup->IsShown());
}

TEST_F(RateUsTest, ASecondYesWhileTheReviewRunsOnlyWaitsAndAFailedRequestEndsQuietly) {
  popup->ForceShow();
  popup->PressYes();
  // No frame runs between the two presses, so the first review is still under way and the second
  // press must not request another.
  popup->PressYes();
  EXPECT_TRUE(log_->Contains("ongoingReview .... wait for callback"));
  RunFrames(4);
  EXPECT_EQ(reviews.requests, 1);
  EXPECT_FALSE(popup->ongoingReview);

  reviews = {};
  // A request that fails never reaches the launch step, so launches stays at zero.
  reviews.failRequest = true;
  popup->ForceShow();
  popup->PressYes();
  RunFrames(4);
  EXPECT_EQ(reviews.launches, 0);
  EXPECT_TRUE(popup->ongoingReview) << "no callback after a failed request";
  EXPECT_TRUE(popup->thanks->activeSelf()) << "the player was thanked all the same";
}

TEST_F(RateUsTest, ADamagedStoredTimeCountsAsNoScheduleAndIsRewritten) {
  // Text that cannot be read as a number is handled like a first offer: nothing is shown and the
  // next moment is set to now + 60 s, which replaces the text.
  engine::PlayerPrefs::SetString("LAST_TIME_RATE_US", "soon");
  popup->Show();
  EXPECT_FALSE(popup->IsShown());
  EXPECT_EQ(Stored(), kNoon + 60 * kSecond);
  EXPECT_TRUE(log_->Contains("LAST_TIME_RATE_US"));
}

}  // namespace

// The system clock's file-time count: 100 ns steps since 1601-01-01 UTC.
TEST(RateUsClock, NowIsAFileTimeCount) {
  // With no test clock installed, Now falls back to the system clock.
  RateUsPopup::clock = nullptr;
  const int64_t now = RateUsPopup::Now();
  // The bounds are ten years before and a hundred years after the fixture's noon, in days of
  // 86,400 s. They are wide but still catch a wrong epoch: the same steps counted from 1970 give
  // about 1.8e16, far below the lower bound of about 1.3e17.
  EXPECT_GT(now, 134'425'872'000'000'000LL - 3'650LL * 86'400 * 10'000'000) << "after 2016";
  EXPECT_LT(now, 134'425'872'000'000'000LL + 36'500LL * 86'400 * 10'000'000);
}
