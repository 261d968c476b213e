// The game's side of the score server: the outbox survives a restart and a server that is down,
// then delivers each run once; headless autoplay runs reach a real server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "content/ScoreServerStore.h"
#include "engine/MainThread.h"
#include "game/ScoreRule.h"
#include "tests/server/BoardTestSupport.h"

namespace {

using nlohmann::json;
const std::string kBoard = "leaderboard_jump_leaders";

// A boundle-board program on a port of its own.
struct BoardProgram {
  BoardProgram(const std::filesystem::path& dir, int port) : port(port) {
    child = std::make_unique<board_test::Child>(
        std::vector<std::string>{BOUNDLE_BOARD_BIN, "--listen", "127.0.0.1:" + std::to_string(port), "--db",
                                 (dir / "board.sqlite").string()},
        dir / ("board-" + std::to_string(port) + ".log"));
    httplib::Client c("127.0.0.1", port);
    for (int i = 0; i < 500 && !c.Get("/healthz"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  json Get(const std::string& path) const {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get(path.c_str());
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  int port;
  std::unique_ptr<board_test::Child> child;
};

ScoreServerStore::Options Quick(int port) {
  ScoreServerStore::Options o;
  o.address = "http://127.0.0.1:" + std::to_string(port);
  o.timeoutSeconds = 2;
  o.firstRetrySeconds = 0.05;
  o.maxRetrySeconds = 0.2;
  o.flushOnCloseSeconds = 0;
  return o;
}

TEST(ScoreServerStore, RunsMadeWhileTheServerIsDownAreDeliveredOnceAfterARestart) {
  auto dir = board_test::TempDir("client");
  int port = board_test::FreePort();
  PlayerProfile ana{"local:ana", "ana"};
  {
    ScoreServerStore offline(dir, Quick(port));
    offline.SubmitRun(kBoard, ana, 12, 30.0);
    offline.SubmitRun(kBoard, ana, 3, 8.0);
    EXPECT_EQ(offline.Pending(), 2u);
    EXPECT_FALSE(offline.WaitUntilSent(0.3));  // nobody listens
  }
  std::string outbox;
  {
    std::ifstream in(dir / ScoreServerStore::kFolder / "outbox.json");
    std::stringstream ss;
    ss << in.rdbuf();
    outbox = ss.str();
  }
  EXPECT_EQ(json::parse(outbox)["entries"].size(), 2u) << outbox;

  BoardProgram server(dir, port);
  int64_t playerId = 0;
  {
    ScoreServerStore online(dir, Quick(port));
    EXPECT_EQ(online.Pending(), 2u);  // the outbox came back from the disk
    ASSERT_TRUE(online.WaitUntilSent(10));
    playerId = json::parse(std::ifstream(dir / ScoreServerStore::kFolder / "player.json"))["player_id"];
  }
  auto standing = server.Get("/v1/players/" + std::to_string(playerId) + "/boards/" + kBoard);
  EXPECT_EQ(standing["runs"], 2);
  EXPECT_EQ(standing["score"], score_rule::CalculateScore(12) + score_rule::CalculateScore(3));
  EXPECT_EQ(standing["best_jumps"], 12);

  {
    // Started again: nothing is sent twice, and the same player goes on.
    ScoreServerStore again(dir, Quick(port));
    EXPECT_EQ(again.Pending(), 0u);
    again.SubmitRun(kBoard, ana, 21, 40.0);
    ASSERT_TRUE(again.WaitUntilSent(10));

    // The board as the game's screens read it: answers arrive on the main thread.
    std::optional<LeaderboardPage> page;
    again.LoadScores(kBoard, ana.id, 1, 10, [&](bool ok, LeaderboardPage p) {
      EXPECT_TRUE(ok);
      page = std::move(p);
    });
    for (int i = 0; i < 500 && !page; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      engine::MainThread::RunPending();
    }
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->own);
    EXPECT_EQ(page->own->rank, 1);
    EXPECT_EQ(page->own->playerId, ana.id);  // the player's own row is recognised as theirs
    ASSERT_EQ(page->rows.size(), 1u);
  }
  standing = server.Get("/v1/players/" + std::to_string(playerId) + "/boards/" + kBoard);
  EXPECT_EQ(standing["runs"], 3);
  std::filesystem::remove_all(dir);
}

TEST(ScoreServerStore, ADamagedOutboxIsKeptAsideAndTheStoreStartsEmpty) {
  auto dir = board_test::TempDir("damaged");
  std::filesystem::create_directories(dir / ScoreServerStore::kFolder);
  std::ofstream(dir / ScoreServerStore::kFolder / "outbox.json") << "{\"entries\": [";
  ScoreServerStore store(dir, Quick(board_test::FreePort()));
  EXPECT_EQ(store.Pending(), 0u);
  bool aside = false;
  for (const auto& f : std::filesystem::directory_iterator(dir / ScoreServerStore::kFolder))
    aside |= f.path().filename().string().rfind("outbox.json.damaged-", 0) == 0;
  EXPECT_TRUE(aside);
  std::filesystem::remove_all(dir);
}

// The whole game, headless, with a bot playing against a real server.
TEST(ScoreServerGame, AutoplayRunsReachTheServer) {
  auto dir = board_test::TempDir("game");
  int port = board_test::FreePort();
  BoardProgram server(dir, port);
  auto data = dir / "player";
  std::filesystem::create_directories(data);
  // A returning player who signed in before.
  std::ofstream(data / "prefs.json")
      << R"({"int": {"AcceptedTerms": 1, "FTUE_PASS": 1, "AutoConnectToGooglePlay": 1}, "float": {}, "string": {}})";
  board_test::Child game({BOUNDLE_BIN, "--headless", "--autoplay", "--runs", "3", "--seed", "3", "--data-dir",
                          data.string(), "--score-server", "http://127.0.0.1:" + std::to_string(port)},
                         dir / "game.log");
  // Three runs of the real game take a minute on their own, and many more on a machine busy
  // with other builds: the wait is generous, the outcome is what is checked.
  ASSERT_EQ(game.Wait(900), 0) << game.Stderr();

  auto id = json::parse(std::ifstream(data / ScoreServerStore::kFolder / "player.json"));
  auto standing = server.Get("/v1/players/" + std::to_string(id["player_id"].get<int64_t>()) + "/boards/" + kBoard);
  EXPECT_EQ(standing["runs"], 3) << standing.dump();
  // The server scored the runs itself, with the game's rule: its total is the game's own.
  auto prefs = json::parse(std::ifstream(data / "prefs.json"));
  EXPECT_EQ(standing["score"], prefs["int"]["TotalScore"]);
  std::ifstream log(data / "boundle.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_EQ(text.str().find("Score server refused"), std::string::npos);
  auto outbox = json::parse(std::ifstream(data / ScoreServerStore::kFolder / "outbox.json"));
  EXPECT_TRUE(outbox["entries"].empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
