// STAND-IN for the start menu window (ui/StartMenuWindow.h of the windows issue replaces this file).
// It holds only what the game state machine reads: the sub-menu on screen, the ids being browsed
// in the selectors and the static callback raised when a sub-menu is entered. The real window is
// a state machine with screens, tabs and the leaderboard panel.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Callback.h"
#include "engine/Object.h"

// At namespace scope so that code outside the UI can name it with a forward declaration.
enum class StartMenuSubMenu : int32_t { Home = 0, Scenes = 1, Characters = 2, Pogos = 3 };

class StartMenuWindow : public engine::Component {
 public:
  using SubMenu = StartMenuSubMenu;

  SubMenu currentSubMenu = SubMenu::Home;
  SubMenu CurrentSubMenu() const { return currentSubMenu; }

  // The ids being browsed; empty means "the current one" (read through the accessors below).
  static inline std::string selectedScene;
  static inline std::string selectedCharacter;
  static inline std::string selectedPogo;
  static std::string SelectedCharacter();
  static std::string SelectedScene();
  static std::string SelectedPogo();
  static void SetSelectedCharacter(std::string id) { selectedCharacter = std::move(id); }
  static void SetSelectedScene(std::string id) { selectedScene = std::move(id); }
  static void SetSelectedPogo(std::string id) { selectedPogo = std::move(id); }

  // Raised each time a sub-menu is entered.
  static inline engine::Callback<SubMenu> OnChangeState;

  // Enters a sub-menu the way the tabs would (stand-in for the sub-menu states).
  void ChangeSubMenu(SubMenu s) {
    currentSubMenu = s;
    if (!OnChangeState.Empty()) OnChangeState.Invoke(s);
  }
  void HideStartMenu() { shown = false; }
  void OnEnable() override { shown = true; }
  bool shown = false;
};
