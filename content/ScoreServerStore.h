// The leaderboard store for players on many machines: a client of the score server
// (boundle-board). Finished runs and unlocked achievements go into an outbox in the data
// directory, written atomically, and a background thread sends them with retries and back-off,
// each run with its own idempotency key, so a run made offline is counted once when the server is
// back. The server scores runs itself, so the totals the game hands over are not sent. Reads run
// on a thread of their own; every answer reaches the game on the main thread. The game never
// waits on the network in a frame.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "content/LeaderboardStore.h"

class ScoreServerStore : public LeaderboardStore {
 public:
  struct Options {
    std::string address;          // http:// or https:// base address of the server
    double timeoutSeconds = 5.0;  // per request
    double firstRetrySeconds = 1.0;
    double maxRetrySeconds = 60.0;
    double flushOnCloseSeconds = 2.0;  // how long closing the store may try to empty the outbox
  };

  ScoreServerStore(const std::filesystem::path& dataDir, Options options);
  ~ScoreServerStore() override;
  ScoreServerStore(const ScoreServerStore&) = delete;
  ScoreServerStore& operator=(const ScoreServerStore&) = delete;

  void SubmitScore(const std::string& leaderboardId, const PlayerProfile& player, int64_t score,
                   std::function<void(bool ok)> done) override;
  void SubmitRun(const std::string& leaderboardId, const PlayerProfile& player, int32_t jumps,
                 double seconds) override;
  void LoadScores(const std::string& leaderboardId, const std::string& playerId, int first, int count,
                  std::function<void(bool ok, LeaderboardPage page)> done) override;
  void UnlockAchievement(const PlayerProfile& player, const std::string& achievementId,
                         std::function<void(bool ok)> done) override;
  void LoadAchievements(const std::string& playerId, const std::vector<std::string>& achievementIds,
                        std::function<void(bool ok, std::vector<AchievementState> states)> done) override;

  // What the outbox still holds.
  size_t Pending() const;
  // Waits (not in a frame: tests and the end of the game) until the outbox is empty.
  bool WaitUntilSent(double seconds) const;

  static constexpr const char* kFolder = "score-server";

 private:
  struct Entry {
    std::string kind;  // "run" or "achievement"
    std::string board;
    int32_t jumps = 0;
    double seconds = 0;
    std::string key;  // idempotency key of a run
    std::string achievement;
    std::string playerName;
  };
  struct Identity {
    int64_t playerId = 0;
    std::string token;
  };

  void LoadFiles();
  void SaveOutbox();  // with mu_ held
  void Add(Entry e);
  void SendLoop();
  void ReadLoop();
  bool EnsureIdentity(const std::string& name);
  std::optional<Identity> CurrentIdentity() const;
  void ForgetIdentity();

  std::filesystem::path folder_;
  Options options_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::deque<Entry> outbox_;
  std::optional<Identity> identity_;
  bool stopping_ = false;
  std::atomic<bool> closing_{false};
  std::atomic<bool> unreachable_{false};  // the latest attempt found no server

  std::mutex readMu_;
  std::condition_variable readChanged_;
  std::deque<std::function<void()>> reads_;

  std::thread sender_;
  std::thread reader_;
};
