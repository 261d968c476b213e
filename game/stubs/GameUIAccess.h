// STAND-IN bridge to the window hub members the game state machine uses that the hub's stand-in
// (game/GameUIStandIn.h) does not have yet: the UI animator's bool "playing", the play window's
// best-score text and the start menu's sub-menu. When the real hub (game/GameUI.h) has the
// member, the call goes to it exactly as named; until then the value is kept here, where tests
// and the bot can read it. The windows issue deletes this file and calls the members directly.
#pragma once

#include "game/UIStandIns.h"
#include "ui/StartMenuWindow.h"

namespace gameui_access {

inline bool& PlayingFallback() {
  static bool playing = false;
  return playing;
}
inline int& BestTextFallback() {
  static int calls = 0;
  return calls;
}

// GameUI.animator.SetBool("playing", on).
template <class UI>
void SetPlaying(UI* ui, bool on) {
  PlayingFallback() = on;
  if constexpr (requires { ui->animator->SetBool("playing", on); }) {
    if (ui && ui->animator) ui->animator->SetBool("playing", on);
  }
}

// GameUI.playWindow.bestScore.BestText().
template <class UI>
void ShowBestText(UI* ui) {
  ++BestTextFallback();
  if constexpr (requires { ui->playWindow->bestScore->BestText(); }) {
    if (ui && ui->playWindow && ui->playWindow->bestScore) ui->playWindow->bestScore->BestText();
  }
}

// GameUI.startWindow.CurrentSubMenu; without it, the start menu stand-in in the loaded scenes.
template <class UI>
StartMenuWindow::SubMenu CurrentSubMenu(UI* ui) {
  if constexpr (requires { ui->startWindow->CurrentSubMenu(); }) {
    if (ui && ui->startWindow) return StartMenuWindow::SubMenu(int(ui->startWindow->CurrentSubMenu()));
  }
  if (auto* w = engine::FindObjectOfType<StartMenuWindow>()) return w->CurrentSubMenu();
  return StartMenuWindow::SubMenu::Home;
}

}  // namespace gameui_access
