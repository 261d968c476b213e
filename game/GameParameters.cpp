/*
 * Holds the live drag and correction settings that all runs share. ApplyTable installs the
 * authored values and ResetToTable copies them over the live ones, while presets and the easy-mode
 * choice change single fields and then raise OnChanged.
 */
#include "game/GameParameters.h"

#include "engine/Prefs.h"

// Decides only easyModeActivated, so a preset's fixed drag stays in force until ResetToTable. A
// mode other than 0, 1 or 2 leaves the flag as it was.
void GameParameters::SetVariableAngularDrag() {
  isSet = true;
  const int m = engine::PlayerPrefs::GetInt("TAB_EasyMode", 0);
  if (m == 2) {
    const int c = engine::PlayerPrefs::GetInt("TAB_SessionCounter", 0);
    easyModeActivated = (c == 0);
    // The stored count runs 0, 1, 2, 3 and back to 0, so entries 1, 5 and 9 are easy.
    engine::PlayerPrefs::SetInt("TAB_SessionCounter", c + 1 >= 4 ? 0 : c + 1);
  }
  if (m == 1) easyModeActivated = true;
  if (m == 0) easyModeActivated = false;
  if (!OnChanged.Empty()) OnChanged.Invoke();
}

void GameParameters::Preset(float drag) {
  isSet = true;
  variableAngularDrag = false;
  initialAngularDrag = drag;
  OnChanged.Invoke();
}

void GameParameters::SetVeryLowAngularDrag() { Preset(table_.veryLowAngularDrag); }
void GameParameters::SetLowAngularDrag() { Preset(table_.lowAngularDrag); }
void GameParameters::SetHighAngularDrag() { Preset(table_.highAngularDrag); }
void GameParameters::SetVeryHighAngularDrag() { Preset(table_.veryHighAngularDrag); }

void GameParameters::ApplyTable(const DifficultyTable& table) {
  table_ = table;
  ResetToTable();
}

void GameParameters::ResetToTable() {
  isSet = false;
  variableAngularDrag = table_.variableAngularDrag;
  initialAngularDrag = table_.initialAngularDrag;
  finalAngularDrag = table_.finalAngularDrag;
  finalJumpforAngularDrag = table_.finalJumpforAngularDrag;
  correctionPower = table_.correctionPower;
  initialAngularDragEasy = table_.initialAngularDragEasy;
  finalAngularDragEasy = table_.finalAngularDragEasy;
  finalJumpforAngularDragEasy = table_.finalJumpforAngularDragEasy;
  correctionPowerEasy = table_.correctionPowerEasy;
  easyModeActivated = false;
}
