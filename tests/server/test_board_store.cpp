// Both stores behind one suite: whatever the backend, ranks, totals and achievements mean the same.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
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

TEST_P(BoardStoreTest, AKeyCountsOnceWithinItsLifetimeAndIsForgottenAfter) {
  store_.reset();
  board::StoreOptions options;
  options.idempotencySeconds = 2;
  store_ = board_test::FreshStore(GetParam(), dir_, options);
  int64_t p = Player("ana");
  ASSERT_FALSE(store_->SubmitRun(kBoard, p, "run-1", 100, 1).duplicate);
  EXPECT_TRUE(store_->SubmitRun(kBoard, p, "run-1", 100, 1).duplicate);
  // Once the key's lifetime has passed, the same key is a new run: counted once more, and then
  // remembered again.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool counted = false;
  while (!counted && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    counted = !store_->SubmitRun(kBoard, p, "run-1", 100, 1).duplicate;
  }
  ASSERT_TRUE(counted);
  EXPECT_TRUE(store_->SubmitRun(kBoard, p, "run-1", 100, 1).duplicate);
  auto s = store_->StandingOf(kBoard, p);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->runs, 2);
  EXPECT_EQ(s->score, 200);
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

// Reads share a few connections to redis-server, each carrying the commands of many threads at
// once: every thread must get the answer to its own command.
TEST(RedisStore, ConcurrentReadsEachGetTheirOwnAnswer) {
  board::StoreOptions options;
  options.connections = 8;  // one shared read connection: all the threads below meet on it
  auto store = board_test::FreshStore("redis", {}, options);
  constexpr int kPlayers = 40;
  std::vector<int64_t> ids;
  for (int i = 0; i < kPlayers; ++i) {
    ids.push_back(store->CreatePlayer("p" + std::to_string(i), "h" + std::to_string(i)));
    store->SubmitRun(kBoard, ids.back(), "r", 100 * (i + 1), i + 1);  // player i is ranked kPlayers - i
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 150; ++n) {
        int i = (t * 7 + n * 13) % kPlayers;
        switch (n % 3) {
          case 0: {
            auto s = store->StandingOf(kBoard, ids[static_cast<size_t>(i)]);
            if (!s || s->name != "p" + std::to_string(i) || s->score != 100 * (i + 1) || s->rank != kPlayers - i)
              ++wrong;
            break;
          }
          case 1: {
            auto rows = store->Range(kBoard, kPlayers - i, 1);
            if (rows.size() != 1 || rows[0].playerId != ids[static_cast<size_t>(i)]) ++wrong;
            break;
          }
          default: {
            auto p = store->PlayerByTokenHash("h" + std::to_string(i));
            if (!p || p->id != ids[static_cast<size_t>(i)]) ++wrong;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A redis-server that stops answering fails the reads on the way (none waits for ever), and once
// it answers again, so do the reads; a connection the server closed is opened anew.
TEST(RedisStore, ReadsFailWhileTheServerDoesNotAnswerAndRecoverAfter) {
  board::StoreOptions options;
  options.connections = 8;
  auto store = board_test::FreshStore("redis", {}, options);
  auto dir = board_test::TempDir("pause");
  int64_t p = store->CreatePlayer("ana", "h");
  store->SubmitRun(kBoard, p, "r", 300, 3);
  ASSERT_TRUE(store->StandingOf(kBoard, p));
  auto redisCli = [&dir](const std::vector<std::string>& args) {
    std::string address = board_test::RedisServer::Get().Address();
    std::vector<std::string> argv{"redis-cli", "-p", address.substr(address.rfind(':') + 1)};
    argv.insert(argv.end(), args.begin(), args.end());
    board_test::Child cli(argv, dir / "cli.log");
    return cli.Wait(10);
  };

  // Longer than the store waits for an answer.
  ASSERT_EQ(redisCli({"CLIENT", "PAUSE", "3000", "ALL"}), 0);
  std::atomic<int> failed{0}, answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      try {
        store->StandingOf(kBoard, p);
        ++answered;
      } catch (const board::StoreError&) {
        ++failed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 6);
  EXPECT_EQ(answered.load(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the pause is over
  auto s = store->StandingOf(kBoard, p);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->score, 300);

  // Connections closed by the server: a read may find its connection closed once, not twice.
  ASSERT_EQ(redisCli({"CLIENT", "KILL", "TYPE", "normal"}), 0);
  int failures = 0;
  for (int i = 0; i < 3; ++i) {
    try {
      s = store->StandingOf(kBoard, p);
    } catch (const board::StoreError&) {
      ++failures;
    }
  }
  EXPECT_LE(failures, 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->score, 300);
  std::filesystem::remove_all(dir);
}

// Keys kept in the submissions table that start with `prefix`, read beside the store.
int64_t KeptKeys(const std::filesystem::path& file, const std::string& prefix) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM submissions WHERE substr(idem, 1, length(?1)) = ?1", -1, &st,
                     nullptr);
  sqlite3_bind_text(st, 1, prefix.c_str(), -1, SQLITE_TRANSIENT);
  int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

void Sql(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

TEST(SqliteStore, KeysPastTheirLifetimeArePurgedFromTheFile) {
  auto dir = board_test::TempDir("purge");
  board::StoreOptions options;
  options.idempotencySeconds = 1;
  auto store = board_test::FreshStore("sqlite", dir, options);
  int64_t p = store->CreatePlayer("ana", "h");
  for (int i = 0; i < 50; ++i) store->SubmitRun(kBoard, p, "old-" + std::to_string(i), 10, 1);
  EXPECT_EQ(KeptKeys(dir / "board.sqlite", "old-"), 50);
  // Later writes purge the expired keys; the runs they counted stay counted.
  int64_t rows = 50;
  for (int i = 0; i < 50 && rows > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    store->SubmitRun(kBoard, p, "new-" + std::to_string(i), 10, 1);
    rows = KeptKeys(dir / "board.sqlite", "old-");
  }
  EXPECT_EQ(rows, 0);
  EXPECT_GT(KeptKeys(dir / "board.sqlite", "new-"), 0);
  auto s = store->StandingOf(kBoard, p);
  EXPECT_GT(s->runs, 50);
  EXPECT_EQ(s->score, 10 * s->runs);
  std::filesystem::remove_all(dir);
}

TEST(SqliteStore, AFileFromBeforeKeyLifetimesKeepsItsKeys) {
  auto dir = board_test::TempDir("upgrade");
  auto file = dir / "board.sqlite";
  int64_t p = 0;
  {
    auto store = board::OpenSqliteStore(file.string());
    p = store->CreatePlayer("ana", "h");
    store->SubmitRun(kBoard, p, "run-1", 100, 1);
  }
  // The table as files made before keys had a lifetime hold it.
  Sql(file, "DROP INDEX submissions_by_age; ALTER TABLE submissions DROP COLUMN created;");
  auto store = board::OpenSqliteStore(file.string());
  auto again = store->SubmitRun(kBoard, p, "run-1", 100, 1);
  EXPECT_TRUE(again.duplicate);
  EXPECT_EQ(again.total, 100);
  EXPECT_FALSE(store->SubmitRun(kBoard, p, "run-2", 100, 1).duplicate);
  std::filesystem::remove_all(dir);
}

// Writes of many threads share commits; one write that fails (a token hash already taken) fails
// alone, and the writes committed with it are all there.
TEST(SqliteStore, AFailingWriteFailsAloneAmongConcurrentWrites) {
  auto dir = board_test::TempDir("batch");
  auto store = board_test::FreshStore("sqlite", dir);
  int64_t ana = store->CreatePlayer("ana", "taken");
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (t == 0 && i % 4 == 0) {
          try {
            store->CreatePlayer("copy", "taken");
          } catch (const board::StoreError&) {
            ++refused;
          }
        } else {
          store->SubmitRun(kBoard, ana, "k" + std::to_string(t) + "-" + std::to_string(i), 10, 1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(refused, 10);
  auto s = store->StandingOf(kBoard, ana);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->runs, 8 * 40 - 10);
  EXPECT_EQ(s->score, 10 * (8 * 40 - 10));
  EXPECT_EQ(store->PlayerByTokenHash("taken")->id, ana);
  std::filesystem::remove_all(dir);
}

TEST(SqliteStore, AnUnwritablePathIsReportedAsAStoreError) {
  EXPECT_THROW(board::OpenSqliteStore("/nonexistent-dir/board.sqlite"), board::StoreError);
}

}  // namespace
