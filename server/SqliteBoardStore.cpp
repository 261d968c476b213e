// The default store: one SQLite file in WAL mode. Request threads take a connection from a small
// pool; every statement is prepared with bound parameters.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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
  PRIMARY KEY (player, board, idem)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS achievements (
  player INTEGER NOT NULL,
  id TEXT NOT NULL,
  unlocked INTEGER NOT NULL,
  PRIMARY KEY (player, id)
) WITHOUT ROWID;
)sql";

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

// BEGIN IMMEDIATE takes the write lock up front, so two writers never deadlock on an upgrade.
class WriteTxn {
 public:
  // Writers of this process queue on `writers` rather than in SQLite's busy handler, which polls
  // with growing sleeps; other processes on the same file still meet the busy timeout.
  WriteTxn(sqlite3* db, std::mutex& writers) : lock_(writers), db_(db) { Exec(db, "BEGIN IMMEDIATE"); }
  ~WriteTxn() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    Exec(db_, "COMMIT");
    done_ = true;
  }

 private:
  std::lock_guard<std::mutex> lock_;
  sqlite3* db_;
  bool done_ = false;
};

class SqliteBoardStore final : public BoardStore {
 public:
  explicit SqliteBoardStore(std::string path)
      : path_(std::move(path)),
        pool_(kMaxConnections, [this] { return OpenConnection(); }, [](Connection* c) { delete c; }) {
    Lease c(*this);
    Exec(c.db, kSchema);
  }

  const char* Kind() const override { return "sqlite"; }

  int64_t CreatePlayer(const std::string& name, const std::string& tokenHash) override {
    Lease c(*this);
    WriteTxn txn(c.db, writers_);
    Stmt st(c, "INSERT INTO players (name, token_hash, created) VALUES (?1, ?2, ?3)");
    st.Bind(1, name).Bind(2, tokenHash).Bind(3, Now()).Run();
    int64_t id = sqlite3_last_insert_rowid(c.db);
    txn.Commit();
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
    Lease c(*this);
    WriteTxn txn(c.db, writers_);
    SubmitResult r;
    {
      Stmt ins(c, "INSERT OR IGNORE INTO submissions (player, board, idem) VALUES (?1, ?2, ?3)");
      ins.Bind(1, playerId).Bind(2, board).Bind(3, key).Run();
      r.duplicate = sqlite3_changes(c.db) == 0;
    }
    if (!r.duplicate) {
      std::optional<int64_t> before;
      {
        Stmt q(c, "SELECT total FROM scores WHERE board = ?1 AND player = ?2");
        q.Bind(1, board).Bind(2, playerId);
        if (q.Step()) before = q.Int(0);
      }
      // The total saturates rather than wrapping; MAX keeps it from ever going down.
      Stmt up(c,
              "INSERT INTO scores (board, player, total, best_jumps, runs) VALUES (?1, ?2, ?3, ?4, 1) "
              "ON CONFLICT (board, player) DO UPDATE SET "
              "total = MAX(total, CASE WHEN total > 9223372036854775807 - excluded.total "
              "THEN 9223372036854775807 ELSE total + excluded.total END), "
              "best_jumps = MAX(best_jumps, excluded.best_jumps), runs = runs + 1");
      up.Bind(1, board).Bind(2, playerId).Bind(3, runScore).Bind(4, jumps).Run();
      Stmt q(c, "SELECT total FROM scores WHERE board = ?1 AND player = ?2");
      q.Bind(1, board).Bind(2, playerId);
      q.Step();
      r.total = q.Int(0);
      if (!before || *before != r.total) {
        if (before) CountTotal(c, board, *before, -1);
        CountTotal(c, board, r.total, +1);
      }
    } else {
      Stmt q(c, "SELECT total FROM scores WHERE board = ?1 AND player = ?2");
      q.Bind(1, board).Bind(2, playerId);
      r.total = q.Step() ? q.Int(0) : 0;
    }
    txn.Commit();
    return r;
  }

  std::optional<Standing> StandingOf(const std::string& board, int64_t playerId) override {
    Lease c(*this);
    Standing s;
    {
      Stmt q(c, "SELECT total, best_jumps, runs FROM scores WHERE board = ?1 AND player = ?2");
      q.Bind(1, board).Bind(2, playerId);
      if (!q.Step()) return std::nullopt;
      s.score = q.Int(0);
      s.bestJumps = static_cast<int32_t>(q.Int(1));
      s.runs = q.Int(2);
    }
    s.rank = 1 + CountBetter(c, board, s.score);
    return s;
  }

  std::vector<Entry> Range(const std::string& board, int64_t fromPosition, int count) override {
    std::vector<Entry> out;
    if (fromPosition < 1 || count <= 0) return out;
    Lease c(*this);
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
    Stmt q(c, "SELECT COALESCE(SUM(players), 0) FROM score_counts WHERE board = ?1");
    q.Bind(1, board);
    q.Step();
    return q.Int(0);
  }

  bool UnlockAchievement(int64_t playerId, const std::string& id) override {
    Lease c(*this);
    WriteTxn txn(c.db, writers_);
    Stmt st(c, "INSERT OR IGNORE INTO achievements (player, id, unlocked) VALUES (?1, ?2, ?3)");
    st.Bind(1, playerId).Bind(2, id).Bind(3, Now()).Run();
    bool fresh = sqlite3_changes(c.db) > 0;
    txn.Commit();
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
    Lease c(*this);
    WriteTxn txn(c.db, writers_);
    Stmt p(c, "INSERT INTO players (name, token_hash, created) VALUES (?1, NULL, ?2)");
    Stmt s(c, "INSERT INTO scores (board, player, total, best_jumps, runs) VALUES (?1, ?2, ?3, 0, 1)");
    int64_t now = Now();
    for (const auto& [name, total] : players) {
      p.Bind(1, name).Bind(2, now).Run();
      p.Reset();
      s.Bind(1, board).Bind(2, sqlite3_last_insert_rowid(c.db)).Bind(3, total).Run();
      s.Reset();
      CountTotal(c, board, total, +1);
    }
    txn.Commit();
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
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    return c.release();
  }

  Connection* Acquire() { return pool_.Acquire(); }
  void Release(Connection* c) { pool_.Release(c); }

  static void CountTotal(Connection& db, const std::string& board, int64_t total, int delta) {
    Stmt st(db,
            "INSERT INTO score_counts (board, total, players) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (board, total) DO UPDATE SET players = players + excluded.players");
    st.Bind(1, board).Bind(2, total).Bind(3, delta).Run();
    if (delta < 0) {
      Stmt del(db, "DELETE FROM score_counts WHERE board = ?1 AND total = ?2 AND players <= 0");
      del.Bind(1, board).Bind(2, total).Run();
    }
  }

  static int64_t CountBetter(Connection& db, const std::string& board, int64_t score) {
    Stmt n(db, "SELECT COALESCE(SUM(players), 0) FROM score_counts WHERE board = ?1 AND total > ?2");
    n.Bind(1, board).Bind(2, score);
    n.Step();
    return n.Int(0);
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

  static constexpr int kMaxConnections = 16;
  std::string path_;
  ConnectionPool<Connection> pool_;
  std::mutex writers_;
};

}  // namespace

std::unique_ptr<BoardStore> OpenSqliteStore(const std::string& path) {
  return std::make_unique<SqliteBoardStore>(path);
}

}  // namespace board
