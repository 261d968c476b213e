// The social gaming service as the game's client sees it: sign-in, score and achievement
// reports, its own leaderboard and achievement screens, and the leaderboard query that carries
// the player's rank. The app installs the desktop provider (LocalSocialService); tests install a
// scriptable fake. Completion handlers run on the main thread, at once or on a later frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/Routine.h"

class SocialService {
 public:
  virtual ~SocialService() = default;

  virtual bool IsSignedIn() const = 0;
  // Whether the service can be used on this machine at all.
  virtual bool IsAvailable() const = 0;
  // Makes the service the game's social platform, with its debug log on or off.
  virtual void Activate(bool debugLog) = 0;
  virtual void SignIn(std::function<void(bool success)> done) = 0;
  virtual void ReportScore(int64_t score, const std::string& leaderboardId, std::function<void(bool)> done) = 0;
  // A finished run of `jumps` in `seconds` of play, for services that score runs themselves.
  virtual void ReportRun(const std::string& /*leaderboardId*/, int32_t /*jumps*/, double /*seconds*/) {}
  // progress in per cent; 100 unlocks.
  virtual void ReportProgress(const std::string& achievementId, double progress, std::function<void(bool)> done) = 0;
  virtual void ShowLeaderboardUI(const std::string& leaderboardId) = 0;
  virtual void ShowAchievementsUI() = 0;
  // Loads the first ten rows of the all-time global leaderboard; on success `ownRank` is the
  // local player's rank, none when the player has no score there.
  virtual void LoadScores(const std::string& leaderboardId,
                          std::function<void(bool success, std::optional<int32_t> ownRank)> done) = 0;
};

// A result that completes later; a routine waits for it with co_await *result.
template <class T>
class PendingResult : public engine::CustomYieldInstruction {
 public:
  bool keepWaiting() const override { return !done_; }
  bool IsDone() const { return done_; }
  const T& Value() const { return value_; }
  void Complete(T value) {
    value_ = std::move(value);
    done_ = true;
  }

 private:
  T value_{};
  bool done_ = false;
};

using RankResult = PendingResult<std::optional<int32_t>>;
