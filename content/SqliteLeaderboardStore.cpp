/*
 * Keeps scores and achievements in SQLite through five statements that are prepared once per
 * connection and reused. OpenFile is the one place that connects, checks the database, creates the
 * tables and prepares the statements; Open and Rebuild decide whether it gets the file or a memory
 * database. The public calls bind, step and answer through their callback before they return, and
 * a null st_ means there is no usable database. A failed statement must be reset before Failed is
 * called, because a rebuild there finalizes the statements and replaces the connection.
 */
#include "content/SqliteLeaderboardStore.h"

#include <sqlite3.h>

#include <string>

#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/Paths.h"

namespace {

// Runs at every open, hence IF NOT EXISTS. The primary key on board and player allows one row per
// player and board, and the conflict clause of kSubmit depends on it.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS scores("
    "  board TEXT NOT NULL, player TEXT NOT NULL, name TEXT NOT NULL,"
    "  score INTEGER NOT NULL, reached INTEGER NOT NULL, PRIMARY KEY(board, player));"
    "CREATE INDEX IF NOT EXISTS scores_by_board ON scores(board, score DESC, reached);"
    "CREATE TABLE IF NOT EXISTS achievements("
    "  player TEXT NOT NULL, id TEXT NOT NULL, unlocked_at INTEGER NOT NULL, PRIMARY KEY(player, id));";

// The better score wins; an equal or lower one changes nothing but the shown name. `reached`
// orders tied players by who got there first.
constexpr const char* kSubmit =
    "INSERT INTO scores(board, player, name, score, reached)"
    " VALUES(?1, ?2, ?3, ?4, (SELECT IFNULL(MAX(reached), 0) + 1 FROM scores))"
    " ON CONFLICT(board, player) DO UPDATE SET name = excluded.name,"
    "  reached = CASE WHEN excluded.score > scores.score THEN excluded.reached ELSE scores.reached END,"
    "  score = MAX(scores.score, excluded.score)";
// The rank is one more than the number of strictly better scores, so ties share a rank and the
// next one is skipped: 50, 40, 40, 30 rank 1, 2, 2, 4. Ordering ties by reached and then player
// keeps the pages consistent with each other.
constexpr const char* kPage =
    "SELECT s.player, s.name, s.score,"
    " (SELECT 1 + COUNT(*) FROM scores b WHERE b.board = s.board AND b.score > s.score)"
    " FROM scores s WHERE s.board = ?1 ORDER BY s.score DESC, s.reached, s.player LIMIT ?2 OFFSET ?3";
// Uses the same rank expression and column order as kPage, so the player's own row agrees with the
// page and Row can read both.
constexpr const char* kOwn =
    "SELECT s.player, s.name, s.score,"
    " (SELECT 1 + COUNT(*) FROM scores b WHERE b.board = s.board AND b.score > s.score)"
    " FROM scores s WHERE s.board = ?1 AND s.player = ?2";
// A repeated unlock keeps the first time and still counts as success.
constexpr const char* kUnlock =
    "INSERT INTO achievements(player, id, unlocked_at) VALUES(?1, ?2, strftime('%s', 'now'))"
    " ON CONFLICT(player, id) DO NOTHING";
constexpr const char* kAchieved = "SELECT 1 FROM achievements WHERE player = ?1 AND id = ?2";

// Extended result codes hold the primary code in their low byte: 267 (SQLITE_CORRUPT_VTAB) masks
// to 11, SQLITE_CORRUPT.
bool Damaged(int code) {
  code &= 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// SQLITE_TRANSIENT makes SQLite copy the text, so v need not outlive the call. Parameters count
// from 1, while result columns count from 0.
void Bind(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

std::string Column(sqlite3_stmt* s, int i) {
  // The text is fetched before its byte count, because fetching may convert the value and the
  // count has to match the converted form.
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, i))) : "";
}

// Resets a statement for its next use however the last one ended.
struct Use {
  sqlite3_stmt* s;
  explicit Use(sqlite3_stmt* st) : s(st) {}
  ~Use() {
    if (s) {
      // The own-row and achievement queries stop at their first row; without the reset they would
      // keep a read transaction open.
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  }
};

}  // namespace

struct SqliteLeaderboardStore::Statements {
  sqlite3_stmt* submit = nullptr;
  sqlite3_stmt* page = nullptr;
  sqlite3_stmt* own = nullptr;
  sqlite3_stmt* unlock = nullptr;
  sqlite3_stmt* achieved = nullptr;
  ~Statements() {
    // Finalizing a null pointer does nothing, so a set that was only partly prepared can be
    // destroyed as well.
    for (sqlite3_stmt* s : {submit, page, own, unlock, achieved}) sqlite3_finalize(s);
  }
};

SqliteLeaderboardStore::SqliteLeaderboardStore(const std::filesystem::path& dataDir) : file_(dataDir / kFileName) {
  std::string why;
  persistent_ = engine::EnsureWritableDir(dataDir, &why);
  if (!persistent_) {
    engine::Log::Error("Leaderboard store: '{}' cannot be written ({}); scores are kept for this run only",
                       dataDir.string(), why);
  }
  Open();
}

SqliteLeaderboardStore::~SqliteLeaderboardStore() { Close(); }

void SqliteLeaderboardStore::Close() {
  // Statements go before the connection: sqlite3_close refuses to close while any are left, and
  // the handle would leak.
  st_.reset();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

bool SqliteLeaderboardStore::OpenFile(const std::string& name, std::string* why) {
  Close();
  // NOMUTEX leaves out SQLite's own locking, so only one thread at a time may use this connection.
  int rc = sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  // The message is copied out before Close, since its memory belongs to the connection. A failed
  // open usually still hands back a handle that has to be closed.
  auto fail = [&](int code) {
    *why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    Close();
    return false;
  };
  if (rc != SQLITE_OK) return fail(rc);
  // Waits up to 1000 ms for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(db_, 1000);
  // A file that is not a database fails here; a damaged one fails the check.
  sqlite3_stmt* check = nullptr;
  rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &check, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  rc = sqlite3_step(check);
  std::string verdict = rc == SQLITE_ROW ? Column(check, 0) : "";
  sqlite3_finalize(check);
  if (rc != SQLITE_ROW) return fail(rc);
  if (verdict != "ok") {
    *why = "the integrity check says: " + verdict;
    Close();
    return false;
  }
  char* err = nullptr;
  rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    *why = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    Close();
    return false;
  }
  // Preparing needs the tables to exist, so this follows the schema. A failure midway goes through
  // Close, which drops st_ again.
  st_ = std::make_unique<Statements>();
  for (auto [sql, out] : {std::pair{kSubmit, &st_->submit}, std::pair{kPage, &st_->page}, std::pair{kOwn, &st_->own},
                          std::pair{kUnlock, &st_->unlock}, std::pair{kAchieved, &st_->achieved}}) {
    rc = sqlite3_prepare_v2(db_, sql, -1, out, nullptr);
    if (rc != SQLITE_OK) return fail(rc);
  }
  return true;
}

bool SqliteLeaderboardStore::Open() {
  std::string why;
  if (persistent_) {
    if (OpenFile(file_.string(), &why)) return true;
    return Rebuild(why);
  }
  if (OpenFile(":memory:", &why)) return true;
  engine::Log::Error("Leaderboard store: cannot open even a memory database: {}", why);
  return false;
}

// Closes first so the file is not open while it is moved. If it cannot be set aside or reopened,
// the store turns to memory and clears persistent_, which also keeps Failed from rebuilding again.
// True therefore means a working database, not necessarily one on disk.
bool SqliteLeaderboardStore::Rebuild(const std::string& why) {
  Close();
  std::filesystem::path aside;
  std::string asideWhy;
  std::error_code ec;
  bool keptAside = std::filesystem::exists(file_, ec) && engine::Files::SetAside(file_, &aside, &asideWhy);
  if (keptAside) {
    // A journal left by the damaged file belongs to it, not to the new one.
    std::filesystem::path journal = file_.string() + "-journal";
    if (std::filesystem::exists(journal, ec)) std::filesystem::rename(journal, aside.string() + "-journal", ec);
    engine::Log::Error("Leaderboard store '{}' is damaged ({}); kept as '{}' and started afresh", file_.string(), why,
                       aside.string());
  } else {
    engine::Log::Error("Leaderboard store '{}' cannot be used ({}{}); scores are kept for this run only",
                       file_.string(), why, asideWhy.empty() ? "" : "; " + asideWhy);
  }
  std::string again;
  if (keptAside && OpenFile(file_.string(), &again)) return true;
  persistent_ = false;
  return OpenFile(":memory:", &again);
}

void SqliteLeaderboardStore::Failed(int code, const char* what) {
  // Copied first, because Rebuild closes the connection the text comes from.
  const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  // Only damage replaces the file; a lock timeout or a full disk is logged and the data stays. The
  // call that met the damage still reports failure.
  if (Damaged(code) && persistent_) {
    Rebuild(message);
  } else {
    engine::Log::Error("Leaderboard store: {} failed: {}", what, message);
  }
}

void SqliteLeaderboardStore::SubmitScore(const std::string& leaderboardId, const PlayerProfile& player, int64_t score,
                                         std::function<void(bool)> done) {
  bool ok = false;
  int rc = SQLITE_MISUSE;
  if (st_) {
    // The guard's block ends before Failed runs, so the reset reaches a statement that still
    // exists.
    Use u(st_->submit);
    Bind(u.s, 1, leaderboardId);
    Bind(u.s, 2, player.id);
    Bind(u.s, 3, player.name);
    sqlite3_bind_int64(u.s, 4, score);
    rc = sqlite3_step(u.s);
    ok = rc == SQLITE_DONE;
  }
  if (!ok && st_) Failed(rc, "keeping a score");
  if (done) done(ok);
}

namespace {
LeaderboardEntry Row(sqlite3_stmt* s) {
  return LeaderboardEntry{Column(s, 0), Column(s, 1), sqlite3_column_int64(s, 2),
                          static_cast<int32_t>(sqlite3_column_int64(s, 3))};
}
}  // namespace

void SqliteLeaderboardStore::LoadScores(const std::string& leaderboardId, const std::string& playerId, int first,
                                        int count, std::function<void(bool, LeaderboardPage)> done) {
  LeaderboardPage page;
  bool ok = st_ != nullptr;
  int rc = SQLITE_DONE;
  if (ok) {
    Use u(st_->page);
    Bind(u.s, 1, leaderboardId);
    // A negative LIMIT means no limit to SQLite, so it is raised to 0. first counts from 1: first
    // 11 with count 10 skips ten rows and returns the 11th to 20th.
    sqlite3_bind_int(u.s, 2, count < 0 ? 0 : count);
    sqlite3_bind_int(u.s, 3, first < 1 ? 0 : first - 1);
    while ((rc = sqlite3_step(u.s)) == SQLITE_ROW) page.rows.push_back(Row(u.s));
    ok = rc == SQLITE_DONE;
  }
  if (ok) {
    Use u(st_->own);
    Bind(u.s, 1, leaderboardId);
    Bind(u.s, 2, playerId);
    rc = sqlite3_step(u.s);
    if (rc == SQLITE_ROW) page.own = Row(u.s);
    // No row just means the player has no score on this board; own stays empty and the call
    // succeeds.
    ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
  }
  if (!ok && st_) Failed(rc, "reading a leaderboard");
  // A page that was only partly read is dropped, so a failure always delivers an empty one.
  if (done) done(ok, ok ? std::move(page) : LeaderboardPage{});
}

void SqliteLeaderboardStore::UnlockAchievement(const PlayerProfile& player, const std::string& achievementId,
                                               std::function<void(bool)> done) {
  bool ok = false;
  int rc = SQLITE_MISUSE;
  if (st_) {
    Use u(st_->unlock);
    Bind(u.s, 1, player.id);
    Bind(u.s, 2, achievementId);
    rc = sqlite3_step(u.s);
    ok = rc == SQLITE_DONE;
  }
  if (!ok && st_) Failed(rc, "unlocking an achievement");
  if (done) done(ok);
}

void SqliteLeaderboardStore::LoadAchievements(const std::string& playerId, const std::vector<std::string>& ids,
                                              std::function<void(bool, std::vector<AchievementState>)> done) {
  std::vector<AchievementState> states;
  bool ok = st_ != nullptr;
  int rc = SQLITE_DONE;
  // Stops at the first error. A missing row means locked, and the states keep the order of ids.
  for (size_t i = 0; ok && i < ids.size(); ++i) {
    Use u(st_->achieved);
    Bind(u.s, 1, playerId);
    Bind(u.s, 2, ids[i]);
    rc = sqlite3_step(u.s);
    ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    states.push_back({ids[i], rc == SQLITE_ROW});
  }
  if (!ok && st_) Failed(rc, "reading achievements");
  if (done) done(ok, ok ? std::move(states) : std::vector<AchievementState>{});
}
