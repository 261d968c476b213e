// The game's static difficulty table: how quickly a flip slows down (the jumper's angular drag,
// lowered over the first jumps of a run) and how strongly sideways drift is corrected, in a
// normal and an easy variant. Whether a run is easy is decided on every entry into play from the
// A/B value "TAB_EasyMode". The values come from data/tuning.json ("difficulty").
#pragma once

#include "engine/Callback.h"

// The authored values of the table, as read from the tuning data.
struct DifficultyTable {
  bool variableAngularDrag = true;
  float initialAngularDrag = 1.0f;
  float finalAngularDrag = 0.2f;
  int finalJumpforAngularDrag = 20;
  float correctionPower = -0.5f;
  float initialAngularDragEasy = 1.0f;
  float finalAngularDragEasy = 0.3f;
  int finalJumpforAngularDragEasy = 40;
  float correctionPowerEasy = -0.75f;
  // The fixed presets.
  float veryLowAngularDrag = 0.01f;
  float lowAngularDrag = 0.2f;
  float highAngularDrag = 0.7f;
  float veryHighAngularDrag = 1.5f;
};

class GameParameters {
 public:
  GameParameters() = delete;

  static inline bool isSet = false;
  static inline bool variableAngularDrag = true;
  static inline float initialAngularDrag = 1.0f;
  static inline float finalAngularDrag = 0.2f;
  static inline int finalJumpforAngularDrag = 20;
  static inline float correctionPower = -0.5f;
  static inline float initialAngularDragEasy = 1.0f;
  static inline float finalAngularDragEasy = 0.3f;
  static inline int finalJumpforAngularDragEasy = 40;
  static inline float correctionPowerEasy = -0.75f;
  // Raised after every operation below; the jump controller re-reads the table.
  static inline engine::Callback<> OnChanged;
  static inline bool easyModeActivated = false;

  // Chooses easy or normal for the coming play (mode "TAB_EasyMode": 0 never, 1 always, 2 every
  // fourth entry, counted in "TAB_SessionCounter").
  static void SetVariableAngularDrag();
  // Fixed presets: switch the per-jump schedule off and fix the initial drag.
  static void SetVeryLowAngularDrag();
  static void SetLowAngularDrag();
  static void SetHighAngularDrag();
  static void SetVeryHighAngularDrag();

  // Installs the authored table (done when the game data is loaded).
  static void ApplyTable(const DifficultyTable& table);
  // Back to the installed table as at app start: schedule on, normal mode, nothing set. Used by
  // tests and tools; the game itself never resets the table.
  static void ResetToTable();
  static const DifficultyTable& Table() { return table_; }

 private:
  static void Preset(float drag);
  static inline DifficultyTable table_{};
};
