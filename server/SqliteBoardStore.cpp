// The default store: one SQLite file in WAL mode. Readers take a connection from a pool; writes
// queue for the one writer connection, which commits every write queued meanwhile in one
// transaction (a group commit), so many writers share one commit. Every statement is prepared
// with bound parameters.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "server/BoardStore.h"
#include "server/ConnectionPool.h"

namespace board {
namespace {

const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS players (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  token_hash TEXT UNIQUE,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS scores (
  board TEXT NOT NULL,
  player INTEGER NOT NULL REFERENCES players(id),
  total INTEGER NOT NULL,
  best_jumps INTEGER NOT NULL,
  runs INTEGER NOT NULL,
  PRIMARY KEY (board, player)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS scores_by_total ON scores (board, total DESC, player);
-- How many players hold each total: a rank is one plus the players above a total, and there are
-- far fewer distinct totals than players, so counting them stays cheap on a large board.
CREATE TABLE IF NOT EXISTS score_counts (
  board TEXT NOT NULL,
  total INTEGER NOT NULL,
  players INTEGER NOT NULL,
  PRIMARY KEY (board, total)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS submissions (
  player INTEGER NOT NULL,
  board TEXT NOT NULL,
  idem TEXT NOT NULL,
  created INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (player, board, idem)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS achievements (
  player INTEGER NOT NULL,
  id TEXT NOT NULL,
  unlocked INTEGER NOT NULL,
  PRIMARY KEY (player, id)
) WITHOUT ROWID;
)sql";

// Keys are purged by age: older files lack the column, which is added with the upgrade's time.
const char* kSubmissionsByAge = "CREATE INDEX IF NOT EXISTS submissions_by_age ON submissions (created);";

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A connection with the statements it has prepared, kept for reuse: a request prepares nothing.
struct Connection {
  sqlite3* db = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements;  // keyed by the SQL text's address
  ~Connection() {
    for (auto& [sql, st] : statements) sqlite3_finalize(st);
    sqlite3_close(db);
  }
};

// A statement of the connection's cache, reset for the next use when it goes out of scope.
class Stmt {
 public:
  Stmt(Connection& c, const char* sql) : db_(c.db) {
    auto it = c.statements.find(sql);
    if (it != c.statements.end()) {
      st_ = it->second;
    } else {
      if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr) != SQLITE_OK)
        throw StoreError(sqlite3_errmsg(db_));
      c.statements.emplace(sql, st_);
    }
  }
  ~Stmt() { Reset(); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Stmt& Bind(int i, const std::string& v) {
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while there is a row.
  bool Step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError(sqlite3_errmsg(db_));
  }
  void Run() {
    while (Step()) {
    }
  }
  // Makes the statement ready to run again with new parameters.
  void Reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  int64_t Int(int col) { return sqlite3_column_int64(st_, col); }
  std::string Text(int col) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col))) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw StoreError(msg);
  }
}

class SqliteBoardStore final : public BoardStore {
 public:
  SqliteBoardStore(std::string path, const StoreOptions& options)
      : path_(std::move(path)),
        keySeconds_(std::max<int64_t>(0, options.idempotencySeconds)),
        pool_(std::clamp(options.connections, 1, kMaxReaders), [this] { return OpenConnection(); },
              [](Connection* c) { delete c; }) {
    writer_.reset(OpenConnection());
    Exec(writer_->db, "BEGIN IMMEDIATE");
    try {
      Exec(writer_->db, kSchema);
      if (!HasColumn(*writer_, "submissions", "created")) {
        Exec(writer_->db, "ALTER TABLE submissions ADD COLUMN created INTEGER NOT NULL DEFAULT 0");
        Stmt st(*writer_, "UPDATE submissions SET created = ?1");
        st.Bind(1, Now()).Run();
      }
      Exec(writer_->db, kSubmissionsByAge);
      Exec(writer_->db, "COMMIT");
    } catch (...) {
      sqlite3_exec(writer_->db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    // The writer keeps a larger cache (4 MiB): a batch changes many pages of the big tables, and
    // a changed page lives in the cache until its commit. The log is cut back to 64 MiB after use.
    Exec(writer_->db, "PRAGMA cache_size=-4096; PRAGMA journal_size_limit=67108864;");
    checkpointer_.reset(OpenConnection());
    sqlite3_wal_hook(writer_->db, &SqliteBoardStore::OnCommit, this);
    checkpointThread_ = std::thread([this] { CheckpointLoop(); });
  }

  ~SqliteBoardStore() override {
    {
      std::lock_guard lock(checkpointMu_);
      stopping_ = true;
    }
    checkpointWake_.notify_one();
    checkpointThread_.join();
  }

  const char* Kind() const override { return "sqlite"; }

  int64_t CreatePlayer(const std::string& name, const std::string& tokenHash) override {
    int64_t id = 0;
    Write([&](Connection& c) {
      Stmt st(c, "INSERT INTO players (name, token_hash, created) VALUES (?1, ?2, ?3)");
      st.Bind(1, name).Bind(2, tokenHash).Bind(3, Now()).Run();
      id = sqlite3_last_insert_rowid(c.db);
    });
    return id;
  }

  std::optional<Player> PlayerByTokenHash(const std::string& tokenHash) override {
    Lease c(*this);
    Stmt st(c, "SELECT id, name FROM players WHERE token_hash = ?1");
    st.Bind(1, tokenHash);
    if (!st.Step()) return std::nullopt;
    return Player{st.Int(0), st.Text(1)};
  }

  std::optional<Player> PlayerById(int64_t id) override {
    Lease c(*this);
    Stmt st(c, "SELECT id, name FROM players WHERE id = ?1");
    st.Bind(1, id);
    if (!st.Step()) return std::nullopt;
    return Player{st.Int(0), st.Text(1)};
  }

  SubmitResult SubmitRun(const std::string& board, int64_t playerId, const std::string& key, int64_t runScore,
                         int32_t jumps) override {
    SubmitResult r;
    Write([&](Connection& c) {
      int64_t now = Now();
      {
        // A key seen within its lifetime is a duplicate; an older one is forgotten and taken anew.
        Stmt ins(c,
                 "INSERT INTO submissions (player, board, idem, created) VALUES (?1, ?2, ?3, ?4) "
                 "ON CONFLICT (player, board, idem) DO UPDATE SET created = excluded.created WHERE created < ?5");
        ins.Bind(1, playerId).Bind(2, board).Bind(3, key).Bind(4, now).Bind(5, ForgetBefore(now)).Run();
        r.duplicate = sqlite3_changes(c.db) == 0;
      }
      std::optional<int64_t> before;
      {
        Stmt q(c, "SELECT total FROM scores WHERE board = ?1 AND player = ?2");
        q.Bind(1, board).Bind(2, playerId);
        if (q.Step()) before = q.Int(0);
      }
      if (r.duplicate) {
        r.total = before.value_or(0);
        return;
      }
      // The total saturates rather than wrapping; MAX keeps it from ever going down.
      Stmt up(c,
              "INSERT INTO scores (board, player, total, best_jumps, runs) VALUES (?1, ?2, ?3, ?4, 1) "
              "ON CONFLICT (board, player) DO UPDATE SET "
              "total = MAX(total, CASE WHEN total > 9223372036854775807 - excluded.total "
              "THEN 9223372036854775807 ELSE total + excluded.total END), "
              "best_jumps = MAX(best_jumps, excluded.best_jumps), runs = runs + 1 "
              "RETURNING total");
      up.Bind(1, board).Bind(2, playerId).Bind(3, runScore).Bind(4, jumps);
      if (!up.Step()) throw StoreError("a score row was not written");
      r.total = up.Int(0);
      up.Run();
      if (!before || *before != r.total) {
        if (before) CountTotal(board, *before, -1);
        CountTotal(board, r.total, +1);
      }
    });
    return r;
  }

  std::optional<Standing> StandingOf(const std::string& board, int64_t playerId) override {
    Lease c(*this);
    Standing s;
    {
      Stmt q(c,
             "SELECT s.total, s.best_jumps, s.runs, p.name FROM scores s JOIN players p ON p.id = s.player "
             "WHERE s.board = ?1 AND s.player = ?2");
      q.Bind(1, board).Bind(2, playerId);
      if (!q.Step()) return std::nullopt;
      s.score = q.Int(0);
      s.bestJumps = static_cast<int32_t>(q.Int(1));
      s.runs = q.Int(2);
      s.name = q.Text(3);
    }
    s.rank = 1 + CountBetter(c, board, s.score);
    return s;
  }

  std::vector<Entry> Range(const std::string& board, int64_t fromPosition, int count, int64_t* players) override {
    std::vector<Entry> out;
    Lease c(*this);
    if (players) *players = CountPlayers(c, board);
    if (fromPosition < 1 || count <= 0) return out;
    Stmt q(c,
           "SELECT s.player, p.name, s.total FROM scores s JOIN players p ON p.id = s.player "
           "WHERE s.board = ?1 ORDER BY s.total DESC, s.player ASC LIMIT ?2 OFFSET ?3");
    q.Bind(1, board).Bind(2, count).Bind(3, fromPosition - 1);
    while (q.Step()) out.push_back(Entry{0, q.Int(0), q.Text(1), q.Int(2)});
    AssignRanks(c, board, fromPosition, out);
    return out;
  }

  std::optional<int64_t> PositionOf(const std::string& board, int64_t playerId) override {
    Lease c(*this);
    Stmt q(c, "SELECT total FROM scores WHERE board = ?1 AND player = ?2");
    q.Bind(1, board).Bind(2, playerId);
    if (!q.Step()) return std::nullopt;
    int64_t total = q.Int(0);
    Stmt n(c, "SELECT COUNT(*) FROM scores WHERE board = ?1 AND total = ?2 AND player < ?3");
    n.Bind(1, board).Bind(2, total).Bind(3, playerId);
    n.Step();
    return CountBetter(c, board, total) + n.Int(0) + 1;
  }

  int64_t PlayerCount(const std::string& board) override {
    Lease c(*this);
    return CountPlayers(c, board);
  }

  bool UnlockAchievement(int64_t playerId, const std::string& id) override {
    bool fresh = false;
    Write([&](Connection& c) {
      Stmt st(c, "INSERT OR IGNORE INTO achievements (player, id, unlocked) VALUES (?1, ?2, ?3)");
      st.Bind(1, playerId).Bind(2, id).Bind(3, Now()).Run();
      fresh = sqlite3_changes(c.db) > 0;
    });
    return fresh;
  }

  std::vector<std::pair<std::string, int64_t>> Achievements(int64_t playerId) override {
    Lease c(*this);
    Stmt q(c, "SELECT id, unlocked FROM achievements WHERE player = ?1 ORDER BY unlocked, id");
    q.Bind(1, playerId);
    std::vector<std::pair<std::string, int64_t>> out;
    while (q.Step()) out.emplace_back(q.Text(0), q.Int(1));
    return out;
  }

  void Check() override {
    Lease c(*this);
    Stmt q(c, "SELECT 1");
    q.Step();
  }

  void Seed(const std::string& board, const std::vector<std::pair<std::string, int64_t>>& players) override {
    Write([&](Connection& c) {
      Stmt p(c, "INSERT INTO players (name, token_hash, created) VALUES (?1, NULL, ?2)");
      Stmt s(c, "INSERT INTO scores (board, player, total, best_jumps, runs) VALUES (?1, ?2, ?3, 0, 1)");
      int64_t now = Now();
      for (const auto& [name, total] : players) {
        p.Bind(1, name).Bind(2, now).Run();
        p.Reset();
        s.Bind(1, board).Bind(2, sqlite3_last_insert_rowid(c.db)).Bind(3, total).Run();
        s.Reset();
        CountTotal(board, total, +1);
      }
    });
  }

 private:
  struct Lease {
    explicit Lease(SqliteBoardStore& s) : store(s), conn(s.Acquire()), db(conn->db) {}
    ~Lease() { store.Release(conn); }
    operator Connection&() { return *conn; }
    SqliteBoardStore& store;
    Connection* conn;
    sqlite3* db;
  };

  // A write waiting in the queue, done when the transaction that carried it has ended.
  struct Job {
    const std::function<void(Connection&)>* run;
    std::exception_ptr error;
    bool done = false;
    std::condition_variable wake;
  };

  // Runs `run` in a write transaction. Writes queue; the first writer to find no commit under way
  // takes every queued write (its own among them) into one transaction and commits them together,
  // then wakes the writers it carried and hands the next batch to the first one still queued.
  void Write(const std::function<void(Connection&)>& run) {
    Job job{&run, nullptr, false, {}};
    std::unique_lock lock(queueMu_);
    queue_.push_back(&job);
    while (!job.done) {
      if (committing_ || queue_.front() != &job) {
        job.wake.wait(lock);
        continue;
      }
      committing_ = true;
      size_t n = std::min(queue_.size(), kMaxBatch);
      std::vector<Job*> batch(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
      lock.unlock();
      Commit(batch);
      lock.lock();
      committing_ = false;
      for (Job* j : batch) {
        j->done = true;
        if (j != &job) j->wake.notify_one();
      }
      if (!queue_.empty()) queue_.front()->wake.notify_one();
    }
    if (job.error) std::rethrow_exception(job.error);
  }

  // One transaction for the whole batch. Should a write fail, the batch is undone and every write
  // runs again in a transaction of its own, so one bad write fails alone; a commit that fails
  // fails every write it carried, so none is reported done unwritten.
  void Commit(const std::vector<Job*>& batch) {
    Connection& c = *writer_;
    try {
      Transaction(c, [&] {
        for (Job* j : batch) (*j->run)(c);
        PurgeOldKeys(c);
      });
      return;
    } catch (...) {
      if (batch.size() == 1) {
        batch[0]->error = std::current_exception();
        return;
      }
    }
    for (Job* j : batch) {
      try {
        Transaction(c, [&] { (*j->run)(c); });
      } catch (...) {
        j->error = std::current_exception();
      }
    }
  }

  // BEGIN IMMEDIATE takes the write lock up front; another process on the file meets the busy
  // timeout. Anything thrown rolls the transaction back.
  template <class Body>
  void Transaction(Connection& c, Body body) {
    Stmt(c, "BEGIN IMMEDIATE").Run();
    counts_.clear();
    try {
      body();
      ApplyCounts(c);
      Stmt(c, "COMMIT").Run();
    } catch (...) {
      counts_.clear();
      if (!sqlite3_get_autocommit(c.db)) sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  // Checkpoints (copying the log back into the file, with a sync) run on a thread of their own
  // rather than inside a commit, which would hold every queued writer for them. The writer's
  // commits report the log's length; past kCheckpointPages the checkpointer is woken.
  static int OnCommit(void* self, sqlite3*, const char*, int pages) {
    auto* store = static_cast<SqliteBoardStore*>(self);
    if (pages >= kCheckpointPages) {
      std::lock_guard lock(store->checkpointMu_);
      store->checkpointDue_ = true;
      store->checkpointWake_.notify_one();
    }
    return SQLITE_OK;
  }

  void CheckpointLoop() {
    std::unique_lock lock(checkpointMu_);
    while (!stopping_) {
      checkpointWake_.wait_for(lock, std::chrono::seconds(1), [&] { return checkpointDue_ || stopping_; });
      if (stopping_) break;
      checkpointDue_ = false;
      lock.unlock();
      // PASSIVE: copies what it can without waiting for readers or holding up the writer.
      sqlite3_wal_checkpoint_v2(checkpointer_->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
  }

  // The created time below which a key is forgotten.
  int64_t ForgetBefore(int64_t now) const { return keySeconds_ > 0 ? now - keySeconds_ : INT64_MIN; }

  // Now and then, a commit also deletes keys past their lifetime, a bounded number at a time so a
  // commit stays short; a full round comes back at the next commit.
  void PurgeOldKeys(Connection& c) {
    if (keySeconds_ <= 0) return;
    int64_t now = Now();
    if (now < nextPurge_) return;
    Stmt del(c,
             "DELETE FROM submissions WHERE (player, board, idem) IN "
             "(SELECT player, board, idem FROM submissions WHERE created < ?1 LIMIT ?2)");
    del.Bind(1, ForgetBefore(now)).Bind(2, kPurgeBatch).Run();
    if (sqlite3_changes(c.db) < kPurgeBatch) nextPurge_ = now + std::clamp<int64_t>(keySeconds_ / 100, 1, 3600);
  }

  Connection* OpenConnection() {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path_.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close(db);
      throw StoreError("cannot open " + path_ + ": " + msg);
    }
    sqlite3_busy_timeout(db, 5000);
    auto c = std::make_unique<Connection>();
    c->db = db;
    // WAL: readers never wait for the writer. synchronous=NORMAL: a commit does not wait for the
    // disk (a power cut may lose the last commits, never the file). The file is mapped so that
    // readers share the system's cache of it rather than each copying pages.
    // Each connection's own cache stays small (128 KiB, mostly pages still in the log): the mapped
    // file serves the rest, so the memory of many connections stays bounded and small.
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
             "PRAGMA mmap_size=1073741824; PRAGMA cache_size=-128;");
    return c.release();
  }

  Connection* Acquire() { return pool_.Acquire(); }
  void Release(Connection* c) { pool_.Release(c); }

  static bool HasColumn(Connection& c, const char* table, const std::string& column) {
    Stmt q(c, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    q.Bind(1, std::string(table)).Bind(2, column);
    return q.Step();
  }

  // A write moves players between totals; the moves are summed over the transaction and the
  // counts written once per total at its end, since a batch moves many players between few totals.
  void CountTotal(const std::string& board, int64_t total, int delta) { counts_[{board, total}] += delta; }

  void ApplyCounts(Connection& db) {
    for (const auto& [key, delta] : counts_) {
      if (delta == 0) continue;
      Stmt st(db,
              "INSERT INTO score_counts (board, total, players) VALUES (?1, ?2, ?3) "
              "ON CONFLICT (board, total) DO UPDATE SET players = players + excluded.players");
      st.Bind(1, key.first).Bind(2, key.second).Bind(3, delta).Run();
      if (delta < 0) {
        Stmt del(db, "DELETE FROM score_counts WHERE board = ?1 AND total = ?2 AND players <= 0");
        del.Bind(1, key.first).Bind(2, key.second).Run();
      }
    }
    counts_.clear();
  }

  static int64_t CountBetter(Connection& db, const std::string& board, int64_t score) {
    Stmt n(db, "SELECT COALESCE(SUM(players), 0) FROM score_counts WHERE board = ?1 AND total > ?2");
    n.Bind(1, board).Bind(2, score);
    n.Step();
    return n.Int(0);
  }

  static int64_t CountPlayers(Connection& db, const std::string& board) {
    Stmt q(db, "SELECT COALESCE(SUM(players), 0) FROM score_counts WHERE board = ?1");
    q.Bind(1, board);
    q.Step();
    return q.Int(0);
  }

  // Rows come best first from `fromPosition`: the first row's rank is counted, every later row
  // shares the rank of the row before when its score is equal and takes its position otherwise.
  static void AssignRanks(Connection& db, const std::string& board, int64_t fromPosition, std::vector<Entry>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i == 0)
        rows[i].rank = 1 + CountBetter(db, board, rows[i].score);
      else
        rows[i].rank = rows[i].score == rows[i - 1].score ? rows[i - 1].rank
                                                          : fromPosition + static_cast<int64_t>(i);
    }
  }

  // Readers are busy with the processor, not waiting: more connections than this would not read
  // faster, only hold more caches.
  static constexpr int kMaxReaders = 64;
  static constexpr size_t kMaxBatch = 512;   // writes in one commit at most
  static constexpr int64_t kPurgeBatch = 2000;  // keys deleted by one commit at most
  std::string path_;
  int64_t keySeconds_;
  ConnectionPool<Connection> pool_;  // readers
  std::unique_ptr<Connection> writer_;  // used by the thread committing a batch, one at a time

  std::map<std::pair<std::string, int64_t>, int64_t> counts_;  // the writer's pending count moves

  std::mutex queueMu_;
  std::deque<Job*> queue_;
  bool committing_ = false;
  int64_t nextPurge_ = 0;  // touched only while committing

  static constexpr int kCheckpointPages = 2000;
  std::unique_ptr<Connection> checkpointer_;
  std::mutex checkpointMu_;
  std::condition_variable checkpointWake_;
  bool checkpointDue_ = false;
  bool stopping_ = false;
  std::thread checkpointThread_;
};

}  // namespace

std::unique_ptr<BoardStore> OpenSqliteStore(const std::string& path, const StoreOptions& options) {
  return std::make_unique<SqliteBoardStore>(path, options);
}

}  // namespace board
