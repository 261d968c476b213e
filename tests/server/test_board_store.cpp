// Both stores behind one suite: whatever the backend, ranks, totals and achievements mean the same.
#include <gtest/gtest.h>

#include <thread>

#include "tests/server/BoardTestSupport.h"

namespace {

const std::string kBoard = "leaderboard_jump_leaders";

class BoardStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dir_ = board_test::TempDir("store");
    store_ = board_test::FreshStore(GetParam(), dir_);
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  int64_t Player(const std::string& name) { return store_->CreatePlayer(name, "hash-" + name); }

  std::filesystem::path dir_;
  std::unique_ptr<board::BoardStore> store_;
};

TEST_P(BoardStoreTest, EqualScoresShareARankAndTheNextRankSkips) {
  store_->Seed(kBoard, {{"ana", 500}, {"ben", 300}, {"cai", 300}, {"dee", 100}, {"eve", 300}});
  auto rows = store_->Range(kBoard, 1, 10);
  ASSERT_EQ(rows.size(), 5u);
  std::vector<int64_t> ranks, scores;
  for (const auto& r : rows) {
    ranks.push_back(r.rank);
    scores.push_back(r.score);
  }
  EXPECT_EQ(ranks, (std::vector<int64_t>{1, 2, 2, 2, 5}));
  EXPECT_EQ(scores, (std::vector<int64_t>{500, 300, 300, 300, 100}));
  EXPECT_EQ(rows[0].name, "ana");

  // A window that starts inside a tie still ranks its rows by the scores above them.
  auto tail = store_->Range(kBoard, 3, 10);
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail[0].rank, 2);
  EXPECT_EQ(tail[1].rank, 2);
  EXPECT_EQ(tail[2].rank, 5);
  EXPECT_EQ(store_->PlayerCount(kBoard), 5);
  EXPECT_TRUE(store_->Range(kBoard, 6, 10).empty());

  for (const auto& r : rows) {
    auto s = store_->StandingOf(kBoard, r.playerId);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rank, r.rank);
    EXPECT_EQ(s->score, r.score);
    auto pos = store_->PositionOf(kBoard, r.playerId);
    ASSERT_TRUE(pos);
    EXPECT_EQ(store_->Range(kBoard, *pos, 1).at(0).playerId, r.playerId);
  }

  // One of the tied players moves to the top: the tie it left shrinks, everyone below moves up.
  int64_t ben = rows[1].playerId;
  store_->SubmitRun(kBoard, ben, "r", 300, 3);
  std::vector<int64_t> after;
  for (const auto& r : store_->Range(kBoard, 1, 10)) after.push_back(r.rank);
  EXPECT_EQ(after, (std::vector<int64_t>{1, 2, 3, 3, 5}));
  EXPECT_EQ(store_->StandingOf(kBoard, ben)->rank, 1);
  EXPECT_EQ(store_->PlayerCount(kBoard), 5);
}

TEST_P(BoardStoreTest, ARunCountsOncePerKeyAndTotalsNeverGoDown) {
  int64_t p = Player("ana");
  EXPECT_FALSE(store_->StandingOf(kBoard, p));  // no score yet: no rank

  auto first = store_->SubmitRun(kBoard, p, "run-1", 2400, 16);
  EXPECT_FALSE(first.duplicate);
  EXPECT_EQ(first.total, 2400);
  auto again = store_->SubmitRun(kBoard, p, "run-1", 2400, 16);
  EXPECT_TRUE(again.duplicate);
  EXPECT_EQ(again.total, 2400);
  auto zero = store_->SubmitRun(kBoard, p, "run-2", 0, 0);
  EXPECT_EQ(zero.total, 2400);
  store_->SubmitRun(kBoard, p, "run-3", 500, 5);

  auto s = store_->StandingOf(kBoard, p);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->score, 2900);
  EXPECT_EQ(s->bestJumps, 16);  // the best run stays the best after shorter ones
  EXPECT_EQ(s->runs, 3);
  EXPECT_EQ(s->rank, 1);

  // The same key on another board is another run.
  EXPECT_FALSE(store_->SubmitRun("other_board", p, "run-1", 100, 1).duplicate);
}

TEST_P(BoardStoreTest, ConcurrentSubmissionsAreEachCountedOnce) {
  int64_t p = Player("ana");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Every key is sent by two threads: only one of them may count.
        store_->SubmitRun(kBoard, p, "k" + std::to_string((t / 2) * 100 + i), 100, 1);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto s = store_->StandingOf(kBoard, p);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->runs, 100);
  EXPECT_EQ(s->score, 100 * 100);
}

TEST_P(BoardStoreTest, PlayersAndAchievements) {
  int64_t p = store_->CreatePlayer("ana", "abc");
  auto byToken = store_->PlayerByTokenHash("abc");
  ASSERT_TRUE(byToken);
  EXPECT_EQ(byToken->id, p);
  EXPECT_EQ(byToken->name, "ana");
  EXPECT_FALSE(store_->PlayerByTokenHash("abd"));
  EXPECT_FALSE(store_->PlayerById(p + 1000));

  EXPECT_TRUE(store_->UnlockAchievement(p, "achievement_first_5_jumps"));
  EXPECT_FALSE(store_->UnlockAchievement(p, "achievement_first_5_jumps"));
  auto list = store_->Achievements(p);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].first, "achievement_first_5_jumps");
  EXPECT_GT(list[0].second, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, BoardStoreTest, ::testing::Values("sqlite", "redis"),
                         [](const auto& info) { return info.param; });

TEST(RedisStore, ReadsFromAReplicaSeeThePrimarysWrites) {
  auto& primary = board_test::RedisServer::Get();
  primary.Flush();
  int replicaPort = 0;
  auto replica = primary.StartReplica(replicaPort);
  auto store = board::OpenRedisStore(primary.Address(), {"127.0.0.1:" + std::to_string(replicaPort)});
  int64_t p = store->CreatePlayer("ana", "h");
  store->SubmitRun(kBoard, p, "r1", 700, 7);
  std::optional<board::Standing> s;
  for (int i = 0; i < 300 && !(s = store->StandingOf(kBoard, p)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->score, 700);
}

TEST(SqliteStore, AnUnwritablePathIsReportedAsAStoreError) {
  EXPECT_THROW(board::OpenSqliteStore("/nonexistent-dir/board.sqlite"), board::StoreError);
}

}  // namespace
