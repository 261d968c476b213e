// The local social service's own screens, drawn over the game: the leaderboard (the top ten and
// the player's own row) and the achievements with their unlocked state. One persistent overlay
// object, "SocialScreens", holds both; its Close button hides them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "content/LeaderboardStore.h"
#include "engine/Object.h"
#include "engine/UI.h"

class SocialScreens : public engine::Component {
 public:
  struct Achievement {
    std::string title;
    bool unlocked = false;
  };

  // The overlay of this run, created on first use.
  static SocialScreens* Get();

  // With showAchievements set, the leaderboard has a button that opens the achievements.
  void ShowLeaderboard(const LeaderboardPage& page, const std::string& ownPlayerId,
                       std::function<void()> showAchievements = nullptr);
  void ShowAchievements(const std::vector<Achievement>& achievements);
  void Hide();
  bool IsShown() const;

  void Awake() override;

 private:
  engine::Transform* Panel(const std::string& title);
  engine::GameObject* canvas_ = nullptr;
  engine::GameObject* panel_ = nullptr;
};
