// STAND-IN (see StartMenuWindow.h).
#include "ui/StartMenuWindow.h"

#include "content/Progression.h"

std::string StartMenuWindow::SelectedCharacter() {
  if (selectedCharacter.empty()) selectedCharacter = Progression::GetCurrentCharacter();
  return selectedCharacter;
}
std::string StartMenuWindow::SelectedScene() {
  if (selectedScene.empty()) selectedScene = Progression::GetCurrentScene();
  return selectedScene;
}
std::string StartMenuWindow::SelectedPogo() {
  if (selectedPogo.empty()) selectedPogo = Progression::GetCurrentPogo();
  return selectedPogo;
}
