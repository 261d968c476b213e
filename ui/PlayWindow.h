// The play HUD: the run's jump counter, a combo label for every jump that rises in value and
// colour with the length of the row, the "Best " record, and in a player's first runs a hint with
// a hand that shows whenever the screen is not touched.
#pragma once

#include <string>

#include "content/Database.h"
#include "engine/Object.h"
#include "engine/UI.h"
#include "ui/Score.h"
#include "ui/ScoreAnimation.h"
#include "ui/Window.h"

class PlayWindow : public Window {
 public:
  engine::Handle<BestScore> bestScore;
  engine::Handle<Score> score;
  engine::Handle<ScoreAnimation> scoreAnimation;
  engine::Handle<engine::Text> multiplier;                // the combo label
  engine::Handle<ScoreAnimation> multiplierAnimation;     // its pop; its text is the combo label
  const MilestoneDB* milestoneDB = nullptr;               // not consulted during play
  engine::Handle<engine::Text> milestoneText;             // hidden at every restart
  bool softTutorialEnabled = false;
  engine::Handle<engine::GameObject> softTutorial;
  engine::Handle<engine::GameObject> handOnScreen;
  const MilestoneDB::Milestone* currentMilestone = nullptr;  // not used during play

  // One row of the combo table: the value shown, the label format, the font size and colour.
  struct ComboRow {
    int value;
    const char* format;  // "{0}" is the value
    float fontSize;
    engine::Color color;
  };
  // The row for the n-th jump in a row (n from 1).
  static ComboRow ComboFor(int n);
  // The combo label of the n-th jump: the row's format filled with its value.
  static std::string ComboLabel(int n);
  // The same into `out`, whose storage is kept (a jump's label takes no memory).
  static void ComboLabel(int n, std::string& out);
  // Room for the longest combo label.
  static constexpr std::size_t kLongestComboLabel = 32;

  // Back to the first look of a run, just before the window is shown; the counter shows the
  // jumps of the run in play (the blackboard's current session).
  void Restart() override;
  // Counts the jump and pops the counter and the combo label.
  void HandleOnPerformedJump();

  void OnEnable() override;
  void Update() override;
  void OnDestroy() override;

 private:
  bool subscribed_ = false;
};
