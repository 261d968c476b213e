// The autoplay bot plays the real game through the pointer, on normal difficulty, with a fixed
// seed: one line per finished run, and at least one run of 31 jumps or more out of five.
#include "tests/game/GameSceneFixture.h"

#include <random>
#include <regex>

#include "app/Bot.h"
#include "content/Progression.h"
#include "engine/Prefs.h"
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

// The expert bot plays as well at 144, 60 and 30 frames a second with uneven frames: its
// decision holds for a whole frame, however many physics steps that frame has. Each run is
// stopped at 31 jumps to keep the test short; one run of five must get there.
TEST_F(AutoplayBotTest, TheBotReachesThirtyOneJumpsAtEveryFrameRate) {
  struct Case {
    double dt;
    double jitter;
  } cases[] = {{1.0 / 144.0, 0.5}, {1.0 / 60.0, 0.5}, {1.0 / 30.0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dt " << c.dt << ", jitter " << c.jitter);
    TearDown();
    SetUp();
    engine::Random::Seed(1);
    auto* bot = boundle::InstallAutoplayBot(5);
    bot->print = false;
    bot->maxJumps = 31;
    BuildScene(GameScene::kName);
    ASSERT_TRUE(PlayOut(bot, c.dt, c.jitter, 1500.0));
    int best = 0;
    for (const auto& r : bot->results()) best = std::max(best, r.jumps);
    EXPECT_GE(best, 31);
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
