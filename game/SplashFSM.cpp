/*
 * Chooses the first scene from the stored acceptance, where a missing value counts as not
 * accepted. Both Init calls precede loading the game scene, and without a blackboard nothing
 * loads.
 */
#include "game/SplashFSM.h"

#include "engine/Prefs.h"
#include "game/Blackboard.h"
#include "game/GameUI.h"

void SplashFSM::Start() { StartCoroutine(StartUp()); }

engine::Routine SplashFSM::StartUp() {
  const int a = engine::PlayerPrefs::GetInt(kAcceptedTerms, 0);
  Blackboard* bb = Blackboard::Instance();
  if (!bb) co_return;
  if (a == 1) {
    bb->Init();
    if (GameUI* ui = GameUI::Instance()) ui->Init();
    co_await bb->LoadScene("Game", false, false);
  } else {
    co_await bb->LoadScene(kTermsScene, false, false);
  }
}
