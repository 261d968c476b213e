// The local leaderboard store: one SQLite file in the data directory with every player's best
// score per leaderboard and the unlocked achievements. Every query is a prepared statement with
// bound values. A file that is not a sound database is reported in one log line, kept aside
// beside it and replaced by an empty one; the game goes on. Answers come back at once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "content/LeaderboardStore.h"

struct sqlite3;
struct sqlite3_stmt;

class SqliteLeaderboardStore : public LeaderboardStore {
 public:
  static constexpr const char* kFileName = "social.db";

  // Opens (or creates) dataDir/social.db. A folder that cannot hold it is reported once and the
  // store keeps its data in memory for this run.
  explicit SqliteLeaderboardStore(const std::filesystem::path& dataDir);
  ~SqliteLeaderboardStore() override;
  SqliteLeaderboardStore(const SqliteLeaderboardStore&) = delete;
  SqliteLeaderboardStore& operator=(const SqliteLeaderboardStore&) = delete;

  void SubmitScore(const std::string& leaderboardId, const PlayerProfile& player, int64_t score,
                   std::function<void(bool ok)> done) override;
  void LoadScores(const std::string& leaderboardId, const std::string& playerId, int first, int count,
                  std::function<void(bool ok, LeaderboardPage page)> done) override;
  void UnlockAchievement(const PlayerProfile& player, const std::string& achievementId,
                         std::function<void(bool ok)> done) override;
  void LoadAchievements(const std::string& playerId, const std::vector<std::string>& achievementIds,
                        std::function<void(bool ok, std::vector<AchievementState> states)> done) override;

  const std::filesystem::path& FilePath() const { return file_; }
  bool Persistent() const { return persistent_; }

 private:
  struct Statements;
  bool Open();
  bool OpenFile(const std::string& name, std::string* why);
  void Close();
  // Sets a damaged file aside and starts an empty one; false when even that fails.
  bool Rebuild(const std::string& why);
  // After a statement failed: a damaged file is rebuilt so the next call works.
  void Failed(int code, const char* what);

  std::filesystem::path file_;
  bool persistent_ = false;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Statements> st_;
};
