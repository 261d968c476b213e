// The autoplay bot plays the real game through the pointer, on normal difficulty, with a fixed
// seed: one line per finished run, and at least one run of 31 jumps or more out of five.
#include "tests/game/GameSceneFixture.h"

#include <regex>

#include "app/Bot.h"
#include "engine/Random.h"
#include "game/GameParameters.h"

namespace {

class AutoplayBotTest : public GameSceneTest {};

TEST_F(AutoplayBotTest, FiveRunsWithAFixedSeedReachThirtyOneJumps) {
  engine::Random::Seed(7);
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
}

}  // namespace
