// A scriptable social service for tests: availability, the sign-in answer (at once or held until
// the test answers), the results of reports and rank lookups, and a record of every call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "content/SocialService.h"

class FakeSocialService : public SocialService {
 public:
  bool available = true;
  bool signedIn = false;
  // The sign-in answer; with holdSignIn the answer waits for AnswerSignIn().
  bool signInSucceeds = true;
  bool holdSignIn = false;
  bool reportsSucceed = true;
  bool loadSucceeds = true;
  std::optional<int32_t> rank;

  int activateCalls = 0;
  int signInCalls = 0;
  std::vector<std::pair<std::string, int64_t>> scores;  // leaderboard, score
  std::vector<std::string> achievements;                 // ids reported at 100 %
  std::vector<std::string> leaderboardScreens;
  int achievementScreens = 0;
  std::vector<std::string> loads;

  bool IsSignedIn() const override { return signedIn; }
  bool IsAvailable() const override { return available; }
  void Activate(bool) override { ++activateCalls; }
  void SignIn(std::function<void(bool)> done) override {
    ++signInCalls;
    pending_ = std::move(done);
    if (!holdSignIn) AnswerSignIn(signInSucceeds);
  }
  void AnswerSignIn(bool success) {
    signedIn = success;
    auto done = std::move(pending_);
    pending_ = nullptr;
    if (done) done(success);
  }
  void ReportScore(int64_t score, const std::string& id, std::function<void(bool)> done) override {
    scores.emplace_back(id, score);
    if (done) done(reportsSucceed);
  }
  void ReportProgress(const std::string& id, double progress, std::function<void(bool)> done) override {
    if (progress >= 100.0) achievements.push_back(id);
    if (done) done(reportsSucceed);
  }
  void ShowLeaderboardUI(const std::string& id) override { leaderboardScreens.push_back(id); }
  void ShowAchievementsUI() override { ++achievementScreens; }
  void LoadScores(const std::string& id, std::function<void(bool, std::optional<int32_t>)> done) override {
    loads.push_back(id);
    if (done) done(loadSucceeds, loadSucceeds ? rank : std::nullopt);
  }

 private:
  std::function<void(bool)> pending_;
};
