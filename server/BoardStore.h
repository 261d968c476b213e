// Where the score server keeps players, boards and achievements. Two stores speak this interface:
// SQLite (one file, the default) and Redis (sorted sets, for more than one machine can hold).
// Every operation is safe to call from many request threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace board {

class LoopIo;
class LoopStore;

struct Player {
  int64_t id = 0;
  std::string name;
};

// One row of a board. Equal scores share a rank: rank = 1 + the number of strictly better scores.
struct Entry {
  int64_t rank = 0;
  int64_t playerId = 0;
  std::string name;
  int64_t score = 0;
};

struct Standing {
  std::string name;       // the player's name
  int64_t score = 0;      // the player's total on the board: the sum of its accepted runs
  int32_t bestJumps = 0;  // the longest accepted run
  int64_t runs = 0;       // accepted runs
  int64_t rank = 0;
};

struct SubmitResult {
  bool duplicate = false;  // the idempotency key was seen before: nothing was counted again
  int64_t total = 0;       // the player's total after the call
};

class BoardStore {
 public:
  virtual ~BoardStore() = default;
  virtual const char* Kind() const = 0;

  // Creates a player whose token is known only by its hash.
  virtual int64_t CreatePlayer(const std::string& name, const std::string& tokenHash) = 0;
  virtual std::optional<Player> PlayerByTokenHash(const std::string& tokenHash) = 0;
  virtual std::optional<Player> PlayerById(int64_t id) = 0;

  // Adds a run's points to the player's total, once per (player, board, idempotency key). A total
  // never goes down.
  virtual SubmitResult SubmitRun(const std::string& board, int64_t playerId, const std::string& idempotencyKey,
                                 int64_t runScore, int32_t jumps) = 0;
  // The player's row: none when the player has no score on the board (or does not exist).
  virtual std::optional<Standing> StandingOf(const std::string& board, int64_t playerId) = 0;
  // Rows by position on the board (1 = first), `count` at most, best first; ties by player id.
  // When `players` is given it receives the number of players on the board, read with the rows.
  virtual std::vector<Entry> Range(const std::string& board, int64_t fromPosition, int count, int64_t* players) = 0;
  std::vector<Entry> Range(const std::string& board, int64_t fromPosition, int count) {
    return Range(board, fromPosition, count, nullptr);
  }
  // The position (1-based) of the player's row on the board, for "players around me".
  virtual std::optional<int64_t> PositionOf(const std::string& board, int64_t playerId) = 0;
  virtual int64_t PlayerCount(const std::string& board) = 0;

  // Returns true when the achievement was not unlocked before.
  virtual bool UnlockAchievement(int64_t playerId, const std::string& achievementId) = 0;
  virtual std::vector<std::pair<std::string, int64_t>> Achievements(int64_t playerId) = 0;  // id, unix time

  // Throws when the store cannot answer.
  virtual void Check() = 0;

  // Bulk load for benchmarks and tests: players with these names and totals, created directly.
  virtual void Seed(const std::string& board, const std::vector<std::pair<std::string, int64_t>>& players) = 0;

  // The store as one event-loop thread uses it (calls that complete on the loop), or none when
  // this store only blocks (the loop then hands its calls to threads that may wait).
  virtual std::unique_ptr<LoopStore> OpenLoopStore(LoopIo& io);
};

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct StoreOptions {
  // How long an idempotency key is remembered: a run sent again within this time counts once; a
  // key older than this is forgotten (Redis lets it expire, SQLite purges it now and then) and
  // would count again. 0 keeps keys forever. Retries of the game's outbox come within minutes.
  int64_t idempotencySeconds = 30 * 24 * 3600;
  // Connections kept to the store at most: at least the request threads, so none waits for one.
  int connections = 256;
};

std::unique_ptr<BoardStore> OpenSqliteStore(const std::string& path, const StoreOptions& options = {});
// `address` is host:port of the primary; `replicas` (host:port each) serve the reads when given.
std::unique_ptr<BoardStore> OpenRedisStore(const std::string& address, const std::vector<std::string>& replicas = {},
                                           const StoreOptions& options = {});

}  // namespace board
