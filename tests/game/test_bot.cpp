// The autoplay bot plays the real game through the pointer, on normal difficulty, with a fixed
// seed: one line per finished run, and at least one run of 31 jumps or more out of five.
#include "tests/game/GameSceneFixture.h"

#include <random>
#include <regex>
#include <set>

#include "app/Bot.h"
#include "content/Progression.h"
#include "engine/Input.h"
#include "engine/Prefs.h"
#include "engine/Time.h"
#include "engine/Random.h"
#include "game/GameUI.h"
#include "ui/RateUsPopup.h"
#include "services/JsonLinesAnalytics.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include "game/GameParameters.h"

namespace {

class AutoplayBotTest : public GameSceneTest {
 protected:
  // Plays until the bot has finished, each frame lasting dt times a seeded factor in
  // [1 - jitter, 1 + jitter]; false if it did not finish within `seconds`.
  bool PlayOut(boundle::AutoplayBot* bot, double dt, double jitter, double seconds, uint32_t seed = 1) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> factor(1.0 - jitter, 1.0 + jitter);
    for (double t = 0; t < seconds && !bot->finished();) {
      const double d = dt * factor(gen);
      engine_->Tick(d);
      t += d;
    }
    return bot->finished();
  }
};

TEST_F(AutoplayBotTest, FiveRunsWithAFixedSeedReachThirtyOneJumps) {
  engine::Random::Seed(7);
  const auto events = DataDir() / JsonLinesAnalytics::kFileName;
  AnalyticsService::Install(std::make_shared<JsonLinesAnalytics>(events, true));
  auto* bot = boundle::InstallAutoplayBot(5);
  bot->print = false;
  std::vector<std::string> lines;
  bot->onRunFinished = [&](const boundle::AutoplayBot::RunResult& r) { lines.push_back(boundle::AutoplayBot::Line(r)); };
  BuildScene(GameScene::kName);
  ASSERT_TRUE(RunUntil([&] { return bot->finished(); }, 1200.0));
  EXPECT_FALSE(GameParameters::easyModeActivated) << "normal difficulty";
  ASSERT_EQ(bot->results().size(), 5u);
  ASSERT_EQ(lines.size(), 5u);
  int best = 0, totalJumps = 0;
  const std::regex line(R"(run [1-5]: jumps \d+, score \d+, context (None|Burn))");
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
    const auto& r = bot->results()[i];
    EXPECT_EQ(r.run, int(i) + 1);
    EXPECT_EQ(r.score, GameSession::CalculateScore(r.jumps));
    best = std::max(best, r.jumps);
    totalJumps += r.jumps;
    std::printf("%s\n", lines[i].c_str());
  }
  EXPECT_GE(best, 31);
  // Every run was retried, so every run is in the lifetime counters.
  RunUntil([&] { return GameSession::TotalSessions() == 5; }, 5.0);
  EXPECT_EQ(GameSession::TotalSessions(), 5);
  EXPECT_EQ(GameSession::TotalJumps(), totalJumps);
  EXPECT_EQ(GameSession::MaxJumps(), best);

  // One "g_over" line per saved run, with its jumps and the sessions played so far.
  std::ifstream in(events);
  std::vector<nlohmann::json> gameOvers;
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line);
    if (j["event"] == "g_over") gameOvers.push_back(j);
  }
  ASSERT_EQ(gameOvers.size(), 5u);
  for (size_t i = 0; i < gameOvers.size(); ++i) {
    EXPECT_EQ(gameOvers[i]["params"], nlohmann::json::array({nlohmann::json::array({"jump", bot->results()[i].jumps}),
                                                             nlohmann::json::array({"played", int(i) + 1})}));
  }
}

}  // namespace

namespace {

// Left alone, a run ends: the release gives a small spin of its own and the tilt grows bounce by
// bounce. The slowest case is the smallest spin the data allows.
TEST_F(AutoplayBotTest, WithNoInputNoRunLastsMoreThanEightJumps) {
  engine::Random::Seed(3);
  auto* bot = boundle::InstallAutoplayBot(6, boundle::AutoplayBot::Mode::Idle);
  bot->print = false;
  bool everHeld = false, smallest = false;
  BuildScene(GameScene::kName);
  std::mt19937 gen(1);
  for (int frame = 0; frame < 60 * 400 && !bot->finished(); ++frame) {
    engine_->Tick(kDt);
    everHeld = everHeld || engine::Input::GetPointer();
    // The last two runs are released with the smallest spin of the data, one each way.
    GameFSM* fsm = Machine();
    if (fsm && fsm->launchScript && bot->results().size() >= 4) {
      Launch* l = fsm->launchScript.get();
      l->releaseSpinMax = l->releaseSpinMin;
      smallest = true;
    }
  }
  ASSERT_TRUE(bot->finished());
  EXPECT_TRUE(smallest);
  EXPECT_FALSE(everHeld) << "the idle bot never touches";
  for (const auto& r : bot->results()) {
    EXPECT_GE(r.jumps, 1) << "run " << r.run;
    EXPECT_LE(r.jumps, 8) << "run " << r.run;
  }
}

// The expert bot plays as well at 144, 60 and 30 frames a second with uneven frames, on every
// seed: it decides at the start of a frame, when the frame's physics steps are known, and holds
// for exactly those steps. Each run is stopped at 31 jumps to keep the test short; one run of
// five must get there.
TEST_F(AutoplayBotTest, TheBotReachesThirtyOneJumpsAtEveryFrameRate) {
  for (const double dt : {1.0 / 144.0, 1.0 / 60.0, 1.0 / 30.0})
    for (const uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "dt " << dt << ", jitter 0.5, seed " << seed);
      TearDown();
      SetUp();
      engine::Random::Seed(seed);
      auto* bot = boundle::InstallAutoplayBot(5);
      bot->print = false;
      bot->maxJumps = 31;
      BuildScene(GameScene::kName);
      ASSERT_TRUE(PlayOut(bot, dt, 0.5, 1500.0, seed));
      int best = 0;
      for (const auto& r : bot->results()) best = std::max(best, r.jumps);
      EXPECT_GE(best, 31);
    }
}

// What the physics steps of each frame saw of the pointer.
class StepCounter : public engine::Component {
 public:
  int steps = 0, held = 0;
  void FixedUpdate() override {
    ++steps;
    if (engine::Input::GetPointer()) ++held;
  }
};

// The expert decides with the frame's real length: each flight decision is made for exactly the
// physics steps its frame then runs, and the hold it chose reaches every one of them, with
// uneven frames at 144, 60 and 30 a second (the physics step is 1/50 s: frames of 0 or 1 steps,
// 0 to 2, 0 to 3; a frame without a step moves nothing and needs no decision).
TEST_F(AutoplayBotTest, EachDecisionIsMadeForTheStepsItsFrameRuns) {
  struct Case {
    double dt;
    size_t stepCounts;  // how many different step counts its decisions meet
  } cases[] = {{1.0 / 144.0, 1}, {1.0 / 60.0, 2}, {1.0 / 30.0, 3}};
  for (const auto [dt, expectedCounts] : cases) {
    SCOPED_TRACE(testing::Message() << "dt " << dt << ", jitter 0.5");
    TearDown();
    SetUp();
    engine::Random::Seed(2);
    auto* bot = boundle::InstallAutoplayBot(2);
    bot->print = false;
    engine::GameObject* counterObject = engine::GameObject::Create("StepCounter");
    engine::DontDestroyOnLoad(counterObject);
    auto* counter = counterObject->AddComponent<StepCounter>();
    BuildScene(GameScene::kName);
    std::mt19937 gen(2);
    std::uniform_real_distribution<double> factor(0.5, 1.5);
    int decisions = 0, holds = 0;
    std::set<int> stepCounts;
    for (double t = 0; t < 600.0 && !bot->finished();) {
      counter->steps = counter->held = 0;
      const double d = dt * factor(gen);
      engine_->Tick(d);
      t += d;
      const boundle::AutoplayBot::Plan& plan = bot->lastPlan();
      if (plan.frame != engine::Time::frameCount()) continue;
      ++decisions;
      holds += plan.hold;
      stepCounts.insert(plan.steps);
      ASSERT_EQ(plan.steps, counter->steps) << "decision " << decisions;
      ASSERT_EQ(counter->held, plan.hold ? counter->steps : 0) << "decision " << decisions;
    }
    EXPECT_TRUE(bot->finished());
    EXPECT_GT(decisions, 500);
    EXPECT_GT(holds, 50);
    EXPECT_EQ(stepCounts.size(), expectedCounts);
  }
}

}  // namespace

namespace {
// From a fresh data directory the bot gets past the start-up screens on its own: it plays as a
// player who has accepted the terms.
TEST_F(AutoplayBotTest, FromAFreshStartTheBotReachesARun) {
  auto* bot = boundle::InstallAutoplayBot(1);
  bot->print = false;
  BuildScene(GameContent::kSplash);
  EXPECT_TRUE(RunUntil([&] { return Machine() && Machine()->currentState == &Machine()->playState; }, 10.0));
}
}  // namespace

namespace {
// The rate-us question is modal: a player who does not want to rate now taps "Later" before
// starting a run, and so does the bot; the run starts with the popup gone, and the tap is not
// counted as a flip.
TEST_F(AutoplayBotTest, TheBotPutsOffTheRateUsQuestionBeforeItPlays) {
  // A happy player whose next offer is due.
  GameSession::SetMaxJumps(12);
  GameSession::SetTotalSessions(3);
  engine::PlayerPrefs::SetString(RateUsPopup::kKey, "1");
  auto* bot = boundle::InstallAutoplayBot(1);
  bot->print = false;
  BuildScene(GameScene::kName);
  bool seen = false, heldBeforePlay = false;
  ASSERT_TRUE(RunUntil([&] {
    GameUI* ui = GameUI::HasInstance() ? GameUI::Instance() : nullptr;
    if (ui && ui->rateUsPopup && ui->rateUsPopup->IsShown()) seen = true;
    GameFSM* fsm = Machine();
    const bool playing = fsm && fsm->currentState == &fsm->playState;
    if (!playing) heldBeforePlay = heldBeforePlay || bot->holding();
    return playing;
  }, 20.0));
  EXPECT_TRUE(seen) << "the question was asked";
  GameUI* ui = GameUI::Instance();
  ASSERT_TRUE(ui && ui->rateUsPopup);
  EXPECT_FALSE(ui->rateUsPopup->IsShown()) << "the run starts with the popup gone";
  EXPECT_EQ(bot->popupsAnswered(), 1);
  EXPECT_FALSE(heldBeforePlay) << "the tap is not a flip";
  // "Later": the next offer pushed ahead, no answer stored.
  EXPECT_GT(std::stoll(engine::PlayerPrefs::GetString(RateUsPopup::kKey, "0")), RateUsPopup::Now());
  EXPECT_FALSE(Progression::HasRatedUs());
}
}  // namespace
